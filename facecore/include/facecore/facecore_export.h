/* Visibility of the face library's exported classes (everything else stays hidden). */
#ifndef FACECORE_EXPORT_H
#define FACECORE_EXPORT_H

#define FACECORE_EXPORT __attribute__((visibility("default")))

#endif
