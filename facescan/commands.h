// The commands of facescan. Each command takes its arguments (after the
// command name) and returns the process exit status: 0 success, 1 when
// something failed, 2 for a usage error.
#ifndef FACESCAN_COMMANDS_H
#define FACESCAN_COMMANDS_H

#include <QStringList>

namespace facescan {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// detect IMAGE...: one JSON line of face rectangles per image.
int runDetect(const QStringList& args);

} // namespace facescan

#endif
