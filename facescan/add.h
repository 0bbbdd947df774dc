// facescan add [--db FILE] IMAGE...: store each image's faces in the face
// library's database and print them back with their person ids.
#ifndef FACESCAN_ADD_H
#define FACESCAN_ADD_H

#include <QStringList>

namespace facescan {

// The database file used when --db is not given.
constexpr const char* kDefaultDatabase = "./FRrecog.db";

// add [--db FILE] IMAGE...: one JSON line per stored face of each image.
int runAdd(const QStringList& args);

} // namespace facescan

#endif
