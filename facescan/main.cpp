// facescan: command-line client of the face library. Each command lives in
// its own source file (see cli.h for the frame it runs in) and is listed in
// the table below.
#include <stdio.h>

#include <QCoreApplication>

#include "cli.h"
#ifdef FACESCAN_TESTING
#include "kwfacedatabase_p.h"
#endif

namespace facescan {
int runDetect(const Arguments& args);
int runAdd(const Arguments& args);
int runRecognize(const Arguments& args);
int runFind(const Arguments& args);
int runForget(const Arguments& args);
int runForgetGroup(const Arguments& args);
int runForgetFace(const Arguments& args);
int runGroups(const Arguments& args);
int runName(const Arguments& args);
int runRepresent(const Arguments& args);
int runAssign(const Arguments& args);
int runFaces(const Arguments& args);
int runHide(const Arguments& args);
} // namespace facescan

namespace {

struct Command {
    const char* name;
    int (*run)(const facescan::Arguments& args);
    const char* help;
};

const Command kCommands[] = {
    {"detect", facescan::runDetect, "detect [--features] IMAGE...   print the faces and eyes (and norms) of each image"},
    {"add", facescan::runAdd, "add [--db FILE] [--thumbs DIR] IMAGE... | IMAGE --face X1 Y1 X2 Y2 [--face ...]   store each image's faces (or the given ones), one line per face"},
    {"recognize", facescan::runRecognize, "recognize [--db FILE] [--thumbs DIR] IMAGE...   the named persons in each image, storing nothing"},
    {"find", facescan::runFind, "find [--db FILE] [--thumbs DIR] IMAGE...   the faces the recogniser detects in each image, storing nothing"},
    {"forget", facescan::runForget, "forget [--db FILE] [--thumbs DIR] IMAGE...   clear everything stored for each image"},
    {"forget-group", facescan::runForgetGroup, "forget-group [--db FILE] [--thumbs DIR] FACEID   clear a group and all its faces"},
    {"forget-face", facescan::runForgetFace, "forget-face [--db FILE] [--thumbs DIR] IMAGE FACEID   clear a group's faces in an image"},
    {"groups", facescan::runGroups, "groups [--db FILE] [--thumbs DIR] [named|unnamed|all]   list the groups with their face counts"},
    {"name", facescan::runName, "name [--db FILE] [--thumbs DIR] FACEID NAME   rename, merge (a taken name) or unname (\"\") a group"},
    {"represent", facescan::runRepresent, "represent [--db FILE] [--thumbs DIR] FACEID IMAGE   make the group's face in IMAGE its representative"},
    {"assign", facescan::runAssign, "assign [--db FILE] [--thumbs DIR] IMAGE X1 Y1 X2 Y2 NAME   give a face another face id (storing it first when it is not stored)"},
    {"faces", facescan::runFaces, "faces [--db FILE] [--thumbs DIR] FACEID   list the faces of a person or group"},
    {"hide", facescan::runHide, "hide [--db FILE] [--thumbs DIR] IMAGE X1 Y1 X2 Y2   hide a stored face"},
};

int usage()
{
    fprintf(stderr, "usage: facescan COMMAND [ARGS...]\ncommands:\n");
    for (const Command& c : kCommands)
        fprintf(stderr, "  %s\n", c.help);
    return facescan::kExitUsage;
}

} // namespace

int main(int argc, char** argv)
{
    // Image decoding and scaling need no display: a core application serves
    // (it also sets up the image-format plugin paths).
    QCoreApplication app(argc, argv);
#ifdef FACESCAN_TESTING
    // The tests' build of facescan only: a semaphore of the test's own, so
    // that test programs running side by side do not wait for each other.
    const QByteArray testKey = qgetenv("FACEHUB_SEMAPHORE_KEY");
    if (!testKey.isEmpty())
        FaceDatabasePrivate::setSemaphoreKeyForTests(QString::fromUtf8(testKey));
#endif
    if (argc < 2)
        return usage();
    // The arguments' bytes as given: a file name need not be valid text.
    facescan::Arguments args;
    for (int i = 2; i < argc; ++i)
        args.append(QByteArray(argv[i]));
    const QByteArray name(argv[1]);
    for (const Command& c : kCommands)
        if (name == c.name)
            return c.run(args);
    facescan::printError(QStringLiteral("unknown command %1").arg(facescan::quotedPath(name)));
    return usage();
}
