#pragma once

#include "record.h"
#include "settings.h"

#include "platform/programfolder.h"

#include <QObject>

namespace pms {
class LinkLog;
class LinkMetrics;
class Router;
} // namespace pms

namespace fias {

class FiasClient;

// The FIAS front: routes the PMS's key records by key coder (KC) to the
// router's encoders and sends each answer back on the link. A record for a
// busy encoder waits its turn until its answer time runs out.
class FiasFront : public QObject
{
    Q_OBJECT

public:
    // metrics may be null.
    FiasFront(FiasClient &link, pms::Router &router, const pms::Settings &settings, kx::ProgramFolder folder,
              pms::LinkLog &log, pms::LinkMetrics *metrics, QObject *parent = nullptr);

private:
    void OnKeyRecord(const Record &record);

    FiasClient &m_link;
    pms::Router &m_router;
    const pms::Settings &m_settings;
    kx::ProgramFolder m_folder;
    pms::LinkLog &m_log;
    pms::LinkMetrics *m_metrics;
};

} // namespace fias
