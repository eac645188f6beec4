/*
 * Queries an X server over its own XCB connection for what a person would see: which windows a
 * process has mapped, and their size, caption, WM_STATE, window types and the WM_CLASS of their
 * ancestors. Each query sends one request, blocks on its reply and frees it with std::free. A null
 * reply becomes XCB_NONE, zero, false or empty bytes rather than an error. Every property read
 * first interns its name through Atom, so one lookup costs two round trips. The root window is set
 * once in the constructor; it marks a live connection and is where the tree walks start or stop.
 */
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// Reads what an X server shows a person: the windows of a process, their
// captions as the window manager takes them (_NET_WM_NAME, UTF-8), their
// state and kind. A test's own connection, apart from the program's.
class XWindows
{
public:
    explicit XWindows(const QByteArray &display) : m_connection(xcb_connect(display.constData(), nullptr))
    {
        if (xcb_connection_has_error(m_connection) == 0)
            m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }
    ~XWindows() { xcb_disconnect(m_connection); }
    // The object owns the connection and disconnects it in the destructor, so copying is deleted.
    XWindows(const XWindows &) = delete;
    XWindows &operator=(const XWindows &) = delete;

    bool Connected() const { return m_root != XCB_NONE; }

    // The window owning a selection, XCB_NONE for none.
    xcb_window_t SelectionOwner(const char *selection)
    {
        // A null reply is treated the same as a selection with no owner.
        xcb_get_selection_owner_reply_t *reply = xcb_get_selection_owner_reply(
            m_connection, xcb_get_selection_owner(m_connection, Atom(selection)), nullptr);
        const xcb_window_t owner = reply ? reply->owner : XCB_NONE;
        std::free(reply);
        return owner;
    }

    // XCB_ATOM_ANY matches a property of any type; only whether bytes came back counts, so a
    // property that exists with zero length reads as absent.
    bool HasRootProperty(const char *name) { return !Property(m_root, name, XCB_ATOM_ANY).isEmpty(); }

    // The mapped, viewable windows whose _NET_WM_PID is pid, at any depth of the tree.
    std::vector<xcb_window_t> VisibleWindowsOf(qint64 pid)
    {
        std::vector<xcb_window_t> found;
        Walk(m_root, [&](xcb_window_t w) {
            // The pid must be exactly one 32-bit CARDINAL; a value of any other length is skipped.
            // The walk covers the root and every frame in between, so a client window nested under
            // a window manager frame is still found.
            const QByteArray value = Property(w, "_NET_WM_PID", XCB_ATOM_CARDINAL);
            if (value.size() == 4 && *reinterpret_cast<const quint32 *>(value.constData()) == pid &&
                Viewable(w))
                found.push_back(w);
        });
        return found;
    }

    bool Viewable(xcb_window_t w)
    {
        xcb_get_window_attributes_reply_t *reply = xcb_get_window_attributes_reply(
            m_connection, xcb_get_window_attributes(m_connection, w), nullptr);
        // VIEWABLE needs the window and every ancestor to be mapped; UNMAPPED, UNVIEWABLE and a
        // null reply all give false.
        const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(reply);
        return viewable;
    }

    bool OverrideRedirect(xcb_window_t w)
    {
        xcb_get_window_attributes_reply_t *reply = xcb_get_window_attributes_reply(
            m_connection, xcb_get_window_attributes(m_connection, w), nullptr);
        // Override-redirect windows are placed without the window manager; a null reply gives
        // false.
        const bool bypass = reply && reply->override_redirect;
        std::free(reply);
        return bypass;
    }

    // The window's width and height (0 by 0 when it is gone).
    std::pair<int, int> Size(xcb_window_t w)
    {
        // A window that no longer exists gives no reply, hence the 0 by 0.
        xcb_get_geometry_reply_t *reply =
            xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, w), nullptr);
        const std::pair<int, int> size =
            reply ? std::pair<int, int>(reply->width, reply->height) : std::pair<int, int>(0, 0);
        std::free(reply);
        return size;
    }

    // UTF-8, as the window manager reads it.
    std::string Caption(xcb_window_t w)
    {
        // Only a property of type UTF8_STRING yields bytes; a caption stored under another type,
        // or none at all, gives an empty string.
        return Property(w, "_NET_WM_NAME", Atom("UTF8_STRING")).toStdString();
    }

    // WM_STATE as the window manager keeps it: 1 normal, 3 iconic (minimised), 0 none.
    quint32 WmState(xcb_window_t w)
    {
        // Only the first 32-bit field, the state, is read; the icon window that follows it is
        // ignored, and shorter data gives 0.
        const QByteArray value = Property(w, "WM_STATE", Atom("WM_STATE"));
        return value.size() >= 4 ? *reinterpret_cast<const quint32 *>(value.constData()) : 0;
    }

    // The names of _NET_WM_WINDOW_TYPE, for example "_NET_WM_WINDOW_TYPE_TOOLTIP".
    QStringList Types(xcb_window_t w)
    {
        QStringList names;
        const QByteArray value = Property(w, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM);
        // Each atom takes 4 bytes, and a trailing partial atom is dropped; every name costs one
        // more round trip through AtomName.
        for (qsizetype i = 0; i + 4 <= value.size(); i += 4)
            names << AtomName(*reinterpret_cast<const xcb_atom_t *>(value.constData() + i));
        return names;
    }

    // Whether an ancestor of w has the WM_CLASS class (for example the tray
    // host that embeds an icon).
    bool InsideClass(xcb_window_t w, const QByteArray &windowClass)
    {
        // Each pass steps to the parent first and then checks it, so w's own class is never tested
        // and the root's is tested last. A failed tree query sets w to XCB_NONE, which ends the
        // loop.
        while (w != XCB_NONE && w != m_root) {
            xcb_query_tree_reply_t *tree =
                xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, w), nullptr);
            w = tree ? tree->parent : XCB_NONE;
            std::free(tree);
            // WM_CLASS holds the instance and class names, each ended by NUL, so splitting on NUL
            // lets either name match exactly.
            if (Property(w, "WM_CLASS", XCB_ATOM_STRING).split('\0').contains(windowClass))
                return true;
        }
        return false;
    }

private:
    // only_if_exists is 0, so an unknown name is created on the server rather than giving
    // XCB_NONE. Nothing is cached, so every call is a round trip.
    xcb_atom_t Atom(const char *name)
    {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
            nullptr);
        const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
        std::free(reply);
        return atom;
    }

    // Atom names are taken as Latin-1 bytes of the length the reply states.
    QString AtomName(xcb_atom_t atom)
    {
        xcb_get_atom_name_reply_t *reply =
            xcb_get_atom_name_reply(m_connection, xcb_get_atom_name(m_connection, atom), nullptr);
        QString name;
        if (reply)
            name = QString::fromLatin1(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply));
        std::free(reply);
        return name;
    }

    // The length is counted in 32-bit units, so at most 16384 bytes are read. The delete flag is
    // 0, so reading leaves the property in place.
    QByteArray Property(xcb_window_t w, const char *name, xcb_atom_t type)
    {
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, w, Atom(name), type, 0, 4096), nullptr);
        QByteArray value;
        if (reply)
            value = QByteArray(static_cast<const char *>(xcb_get_property_value(reply)),
                               xcb_get_property_value_length(reply));
        std::free(reply);
        return value;
    }

    // Depth-first and pre-order: a window is visited before its children. A window that vanishes
    // mid-walk fails its tree query, and that branch simply ends.
    void Walk(xcb_window_t w, const std::function<void(xcb_window_t)> &visit)
    {
        visit(w);
        xcb_query_tree_reply_t *tree =
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, w), nullptr);
        if (!tree)
            return;
        // The children point into the reply, so they are copied out before it is freed and before
        // recursing.
        const xcb_window_t *children = xcb_query_tree_children(tree);
        const std::vector<xcb_window_t> list(children, children + xcb_query_tree_children_length(tree));
        std::free(tree);
        for (const xcb_window_t child : list)
            Walk(child, visit);
    }

    // Owned connection, released in the destructor.
    xcb_connection_t *m_connection;
    xcb_window_t m_root = XCB_NONE;
};
