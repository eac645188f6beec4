#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace kx {

// A configuration check (--check) runs every check, and each kx::Error one
// raises becomes one problem, so that all are told at once.
void CheckPart(QStringList &problems, const std::function<void()> &check);

// Tells the outcome like nginx -t: each problem as one "PROGRAM: TEXT" line on
// standard error and ExitFailure, or "PROGRAM: the configuration is ok" on
// standard output and ExitDone.
int ReportCheck(const char *program, const QStringList &problems);

} // namespace kx
