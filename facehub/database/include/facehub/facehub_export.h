/* Visibility of the face API's exported classes (everything else stays hidden).
 * The internal classes are not exported: the library's tests and facescan link
 * its objects. */
#ifndef FACEHUB_EXPORT_H
#define FACEHUB_EXPORT_H

#define FACEHUB_EXPORT __attribute__((visibility("default")))

#endif
