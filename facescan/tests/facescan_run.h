// Running the facescan executable from the tests, and the pictures they feed it.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace facescantest {

struct ProcessResult {
    int exitCode = -1;
    QString out, err;
};

// Runs facescan with `args` (in `workingDirectory` when given) and collects its output.
// In a cross build the program starts through the build's emulator
// (FACELIB_EMULATOR): without a binfmt handler the kernel cannot run it.
inline ProcessResult facescan(const QStringList& args, const QString& workingDirectory = QString())
{
    QProcess p;
    if (!workingDirectory.isEmpty())
        p.setWorkingDirectory(workingDirectory);
#ifdef FACELIB_EMULATOR
    p.start(QStringLiteral(FACELIB_EMULATOR), QStringList{QStringLiteral(FACESCAN_PATH)} + args);
#else
    p.start(QStringLiteral(FACESCAN_PATH), args);
#endif
    EXPECT_TRUE(p.waitForFinished(60000));
    ProcessResult r;
    r.exitCode = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// A textured picture without faces, saved as PNG in `dir`.
inline QString writeImage(const QTemporaryDir& dir, const QString& name, int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgb((x * 7) & 255, (y * 5) & 255, ((x + y) * 3) & 255));
    const QString path = dir.filePath(name);
    EXPECT_TRUE(img.save(path, "PNG"));
    return path;
}

}  // namespace facescantest
