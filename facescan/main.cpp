// facescan: command-line client of the face library. Each command lives in
// its own source file and is listed in the table below.
#include <stdio.h>

#include <QCoreApplication>
#include <QStringList>

#include "add.h"
#include "commands.h"
#include "edit_commands.h"

namespace {

struct Command {
    const char* name;
    int (*run)(const QStringList& args);
    const char* help;
};

const Command kCommands[] = {
    {"detect", facescan::runDetect,
     "detect [--features] IMAGE...   print the faces and eyes (and norms) of each image as one JSON line"},
    {"add", facescan::runAdd, "add [--db FILE] IMAGE...   store each image's faces, print one JSON line per face"},
    {"name", facescan::runName, "name [--db FILE] PERSONID NAME   name a person or group"},
    {"merge", facescan::runMerge, "merge [--db FILE] PERSONID PERSONID   merge two groups, print the one they became"},
    {"forget", facescan::runForget, "forget [--db FILE] IMAGE...   clear everything stored for each image"},
    {"persons", facescan::runPersons, "persons [--db FILE]   list persons and groups with their face counts"},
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
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    if (args.isEmpty())
        return usage();
    const QString name = args.takeFirst();
    for (const Command& c : kCommands)
        if (name == QLatin1String(c.name))
            return c.run(args);
    fprintf(stderr, "facescan: unknown command '%s'\n", name.toLocal8Bit().constData());
    return usage();
}
