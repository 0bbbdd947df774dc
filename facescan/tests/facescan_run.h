// Running the facescan executable from the tests, and the pictures they feed it.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#ifdef FACELIB_EMULATOR
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryFile>
#include <QThread>
#include <vector>
#endif

namespace facescantest {

struct ProcessResult {
    int exitCode = -1;
    QString out, err;
};

#ifdef FACELIB_EMULATOR
// Starts `program` with `args` through the build's emulator and collects its
// output. QProcess cannot start a child under user-mode emulation: Qt's forkfd
// sees the host kernel's pidfd support and asks for clone(CLONE_PIDFD), which
// qemu-user refuses. A plain fork and exec serve; the output goes to files, so
// that neither stream can fill up and stall the child.
inline ProcessResult runEmulated(const QString& program, const QStringList& args, const QString& workingDirectory)
{
    ProcessResult r;
    QTemporaryFile out, err;
    if (!out.open() || !err.open()) {
        ADD_FAILURE() << "cannot create the output files";
        return r;
    }
    // Everything the child needs is prepared before the fork.
    QList<QByteArray> words{QByteArrayLiteral(FACELIB_EMULATOR), QFile::encodeName(program)};
    for (const QString& a : args)
        words << a.toLocal8Bit();
    std::vector<char*> argv;
    for (QByteArray& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    const QByteArray dir = QFile::encodeName(workingDirectory);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if ((dir.isEmpty() || ::chdir(dir.constData()) == 0) && ::dup2(out.handle(), 1) >= 0 &&
            ::dup2(err.handle(), 2) >= 0)
            ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return r;
    }
    int status = 0;
    QElapsedTimer clock;
    clock.start();
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (clock.elapsed() > 120000) {
            ADD_FAILURE() << "facescan did not finish within 120 s";
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        QThread::msleep(5);
    }
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Read through new handles: the child moved the shared file offsets to the end.
    const auto contents = [](const QTemporaryFile& file) {
        QFile f(file.fileName());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    r.out = contents(out);
    r.err = contents(err);
    return r;
}
#endif

// Runs facescan with `args` (in `workingDirectory` when given) and collects its output.
// In a cross build the program starts through the build's emulator
// (FACELIB_EMULATOR): without a binfmt handler the kernel cannot run it.
inline ProcessResult facescan(const QStringList& args, const QString& workingDirectory = QString())
{
#ifdef FACELIB_EMULATOR
    return runEmulated(QStringLiteral(FACESCAN_PATH), args, workingDirectory);
#else
    QProcess p;
    if (!workingDirectory.isEmpty())
        p.setWorkingDirectory(workingDirectory);
    p.start(QStringLiteral(FACESCAN_PATH), args);
    EXPECT_TRUE(p.waitForFinished(60000));
    ProcessResult r;
    r.exitCode = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
#endif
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
