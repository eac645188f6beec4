/*
 * Decides before Qt starts whether a display can be opened, giving an empty text when one can or
 * when the platform was chosen explicitly, and otherwise a message naming the displays that
 * failed. Each display is tested by really connecting and then disconnecting. When both X and
 * Wayland are set and only one opens, QT_QPA_PLATFORM is set so Qt uses that one.
 */
#include "displaycheck.h"

#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace kx {
namespace {

const char *Variable(const char *name)
{
    // An empty value counts as unset, which also guarantees callers a non-empty name.
    const char *value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// Opens and closes a connection: this also checks the display's access rules.
bool XDisplayOpens(const char *name)
{
    // xcb_connect returns a connection object even on failure, and that object must still be
    // disconnected.
    xcb_connection_t *connection = xcb_connect(name, nullptr);
    const bool opened = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return opened;
}

// A Wayland display is a socket, named absolutely or within XDG_RUNTIME_DIR.
bool WaylandDisplayOpens(const char *name)
{
    std::string path = name;
    // front() is safe here because Variable never returns an empty name.
    if (path.front() != '/') {
        const char *runtimeDir = Variable("XDG_RUNTIME_DIR");
        if (runtimeDir == nullptr)
            return false;
        path = std::string(runtimeDir) + '/' + path;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must hold the terminating NUL as well, so a path of exactly its size is refused.
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool opened = connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return opened;
}

} // namespace

std::string DisplayProblem(int argc, const char *const argv[])
{
    if (Variable("QT_QPA_PLATFORM") != nullptr)
        return {};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "-display") == 0)
            return {};
    }
    const char *x = Variable("DISPLAY");
    const char *wayland = Variable("WAYLAND_DISPLAY");
    if (x == nullptr && wayland == nullptr)
        return "DISPLAY and WAYLAND_DISPLAY are not set";

    const bool xOpens = x != nullptr && XDisplayOpens(x);
    const bool waylandOpens = wayland != nullptr && WaylandDisplayOpens(wayland);
    // If both open, Qt keeps its own choice.
    if (x != nullptr && wayland != nullptr && xOpens != waylandOpens)
        setenv("QT_QPA_PLATFORM", xOpens ? "xcb" : "wayland", 1);
    if (xOpens || waylandOpens)
        return {};

    // For example "cannot open display :0 nor Wayland display wayland-0".
    std::string problem = "cannot open ";
    if (x != nullptr)
        problem += std::string("display ") + x;
    if (x != nullptr && wayland != nullptr)
        problem += " nor ";
    if (wayland != nullptr)
        problem += std::string("Wayland display ") + wayland;
    return problem;
}

} // namespace kx
