// The facescan commands that edit or list the face store's groups. Each takes
// its arguments after the command name and returns the exit status (0, 1 when
// something failed, 2 for a usage error).
#ifndef FACESCAN_EDIT_COMMANDS_H
#define FACESCAN_EDIT_COMMANDS_H

#include <QStringList>

namespace facescan {

// name [--db FILE] PERSONID NAME: names the group.
int runName(const QStringList& args);
// merge [--db FILE] A B: merges two groups and prints the surviving one.
int runMerge(const QStringList& args);
// forget [--db FILE] IMAGE...: clears everything stored for each image.
int runForget(const QStringList& args);
// persons [--db FILE]: one line per person and group with its face count.
int runPersons(const QStringList& args);

} // namespace facescan

#endif
