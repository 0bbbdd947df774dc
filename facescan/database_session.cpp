/*
 * Opens the face database together with its thumbnailer for the length of one command and hands
 * the command's exit status back.
 */
#include "database_session.h"

#include "cli.h"
#include "facehub/kwfacedatabase.h"
#include "filethumbnailer.h"

namespace facescan {

int withDatabase(const CommandLine& cli, const std::function<int(KwFaceDatabase&, FileThumbnailer&)>& work)
{
    // The thumbnailer outlives the database object.
    FileThumbnailer thumbnailer(cli.thumbnailFolder());
    KwFaceDatabase database(thumbnailer, cli.databasePath());
    // Without a valid database, work is never called.
    if (!database.isValid()) {
        printError(database.errorString());
        return kExitFailed;
    }
    return work(database, thumbnailer);
}

} // namespace facescan
