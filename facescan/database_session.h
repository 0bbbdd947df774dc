// Shared frame of the facescan commands that work through the public face API:
// the file thumbnailer on the --thumbs folder and one KwFaceDatabase on the
// --db file.
#ifndef FACESCAN_DATABASE_SESSION_H
#define FACESCAN_DATABASE_SESSION_H

#include <functional>

#include <QString>

#include "facehub/kwfacedatabase.h"

namespace facescan {

class CommandLine;
class FileThumbnailer;

using DatabaseWork = std::function<int(KwFaceDatabase&, FileThumbnailer&)>;

// Builds the thumbnailer and the database object of the command line's
// options and runs `work` on them; the exit status of `work`, or kExitFailed
// when the database cannot be opened (an error line says why). A command that
// only reads opens the file ReadOnly: it never creates the face library's
// tables, and reads a file it cannot write.
int withDatabase(const CommandLine& cli, const DatabaseWork& work);
int withDatabase(const CommandLine& cli, KwFaceDatabase::OpenMode mode, const DatabaseWork& work);

// SQLite's words for the store's last failed statement since resetStoreError
// ("database is locked", "attempt to write a readonly database", "database or
// disk is full", ...), or an empty string when no statement failed. facescan
// runs one operation at a time on the client's thread, so the store's error
// belongs to the operation just run.
void resetStoreError(KwFaceDatabase& db);
// True when faceId names a group that the group model lists.
bool hasGroup(KwFaceDatabase& db, const QString& faceId);
QString storeError(KwFaceDatabase& db);
// "MESSAGE: SQLite's words", or "MESSAGE (fallback)" when no statement
// failed, as one error line.
void printStoreError(KwFaceDatabase& db, const QString& message, const QString& fallback);

} // namespace facescan

#endif
