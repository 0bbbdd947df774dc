// Shared frame of the facescan commands that work through the public face API:
// the file thumbnailer on the --thumbs folder and one KwFaceDatabase on the
// --db file.
#ifndef FACESCAN_DATABASE_SESSION_H
#define FACESCAN_DATABASE_SESSION_H

#include <functional>

class KwFaceDatabase;

namespace facescan {

class CommandLine;
class FileThumbnailer;

// Builds the thumbnailer and the database object of the command line's
// options and runs `work` on them; the exit status of `work`, or kExitFailed
// when the database cannot be opened (an error line says why).
int withDatabase(const CommandLine& cli, const std::function<int(KwFaceDatabase&, FileThumbnailer&)>& work);

} // namespace facescan

#endif
