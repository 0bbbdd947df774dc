/* Visibility of the face API's exported classes (everything else stays hidden).
 * The internal classes that the library's own tests reach are exported too;
 * their headers are not installed with the public ones. */
#ifndef FACEHUB_EXPORT_H
#define FACEHUB_EXPORT_H

#define FACEHUB_EXPORT __attribute__((visibility("default")))

#endif
