// facescan add that kills itself with SIGKILL at a chosen moment of its
// storing, for the kill tests (built with the tests only, never installed):
//   facescan_kill_driver after N ARGS...   right after the N-th face's commit
//   facescan_kill_driver during N ARGS...  inside the N-th face's commit,
//                                          before it is written
// ARGS are those of facescan add. The moments are found through SQLite's
// hooks on every connection the process opens (an automatic extension), so
// facescan itself carries no seam for them.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sqlite3.h>

#include <QCoreApplication>

#include "cli.h"

namespace facescan {
int runAdd(const Arguments& args);
} // namespace facescan

namespace {

bool killDuring = false;
int killAt = 0;
int committedFaces = 0;
int facesInTransaction = 0;

void onUpdate(void*, int operation, const char*, const char* table, sqlite3_int64)
{
    if (operation == SQLITE_INSERT && strcmp(table, "Table3") == 0)
        ++facesInTransaction;
}

// Called after each commit in write-ahead-log mode. It stands in for the
// automatic checkpoint, which it does itself.
int onWal(void*, sqlite3* db, const char* name, int pages)
{
    committedFaces += facesInTransaction;
    facesInTransaction = 0;
    if (!killDuring && committedFaces >= killAt)
        raise(SIGKILL);
    if (pages >= 1000)
        sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
}

// Called before each commit. The write-ahead-log hook is set here, because
// opening a connection sets the automatic checkpoint in its place after the
// automatic extensions ran.
int onCommit(void* db)
{
    sqlite3_wal_hook(static_cast<sqlite3*>(db), onWal, nullptr);
    if (killDuring && facesInTransaction > 0 && committedFaces + facesInTransaction >= killAt)
        raise(SIGKILL);
    return 0;
}

void onRollback(void*) { facesInTransaction = 0; }

int onOpen(sqlite3* db, char**, const sqlite3_api_routines*)
{
    sqlite3_update_hook(db, onUpdate, nullptr);
    sqlite3_commit_hook(db, onCommit, db);
    sqlite3_rollback_hook(db, onRollback, nullptr);
    return SQLITE_OK;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3 || (strcmp(argv[1], "after") != 0 && strcmp(argv[1], "during") != 0) || atoi(argv[2]) < 1) {
        fprintf(stderr, "usage: facescan_kill_driver after|during N ADD-ARGUMENTS...\n");
        return 2;
    }
    killDuring = strcmp(argv[1], "during") == 0;
    killAt = atoi(argv[2]);
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(onOpen));
    facescan::Arguments args;
    for (int i = 3; i < argc; ++i)
        args.append(QByteArray(argv[i]));
    return facescan::runAdd(args);
}
