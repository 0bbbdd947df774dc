// Child processes of the tests: start one, read its output while it runs, wait
// for it with a time limit, kill it. Natively this is QProcess. In a cross build
// whose tests run under user-mode emulation (FACELIB_EMULATOR, the build's
// emulator), QProcess cannot start any child: Qt's forkfd sees the host
// kernel's pidfd support and asks for clone(CLONE_PIDFD), which qemu-user
// refuses. There a plain fork and exec serve, and the programs this build made
// start through the emulator (builtProgram), since without a binfmt handler the
// kernel cannot run them. Host programs (/bin/sh) start directly either way.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#ifdef FACELIB_EMULATOR
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QList>
#include <QTemporaryFile>
#include <QThread>
#include <algorithm>
#include <vector>

extern char** environ;
#else
#include <QProcess>
#include <QProcessEnvironment>
#endif

namespace facelibtest {

// Whether the tests run under emulation, where everything takes longer.
#ifdef FACELIB_EMULATOR
constexpr bool kEmulated = true;
#else
constexpr bool kEmulated = false;
#endif

// A time limit for a child of `nativeMs` milliseconds natively, twice that under emulation.
constexpr int timeLimit(int nativeMs)
{
    return kEmulated ? 2 * nativeMs : nativeMs;
}

// The command that runs `path`, a program of this build: the program itself,
// or in a cross build the emulator followed by it.
inline QStringList builtProgram(const QString& path)
{
#ifdef FACELIB_EMULATOR
    return {QStringLiteral(FACELIB_EMULATOR), path};
#else
    return {path};
#endif
}

class ChildProcess
{
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { kill(); }

    void setWorkingDirectory(const QString& dir) { workingDirectory_ = dir; }
    // Sets a variable in the child's environment, which is otherwise this process's.
    void setEnvironmentVariable(const QString& name, const QString& value) { extraEnvironment_ << name << value; }

    // Starts command[0] (a path, or a name found on PATH) with the rest of
    // `command` as its arguments (no shell).
    // Returns whether the child is running.
    bool start(const QStringList& command);
    // Waits until the child's standard output holds `text`, or it ends, or
    // `ms` milliseconds pass. Returns whether the output holds it.
    bool waitForOutput(const QByteArray& text, int ms);
    // Waits up to `ms` milliseconds for the child to end. Returns whether it has
    // ended (also when it had ended before).
    bool waitForFinished(int ms);
    // Ends a child that still runs, and waits for it.
    void kill();

    bool running();
    // The exit status of a child that ended normally, -1 for one killed by a
    // signal or never started.
    int exitCode() const { return exitCode_; }
    // All the child has written to each stream so far.
    QByteArray out();
    QByteArray err();

private:
    QString workingDirectory_;
    QStringList extraEnvironment_;  // name, value, name, value...
    bool started_ = false;
    int exitCode_ = -1;
#ifdef FACELIB_EMULATOR
    void reap(int status);
    static QByteArray contents(const QTemporaryFile& file);
    // The output goes to files, so that neither stream can fill up and stall the child.
    QTemporaryFile out_, err_;
    pid_t pid_ = -1;
#else
    QProcess process_;
    QByteArray outText_, errText_;
#endif
};

#ifdef FACELIB_EMULATOR

inline bool ChildProcess::start(const QStringList& command)
{
    if (command.isEmpty() || started_ || !out_.open() || !err_.open())
        return false;
    // Everything the child needs is prepared before the fork.
    QList<QByteArray> words;
    for (const QString& w : command)
        words << QFile::encodeName(w);
    QList<QByteArray> settings, prefixes;  // "NAME=value", "NAME="
    for (int i = 0; i + 1 < extraEnvironment_.size(); i += 2) {
        prefixes << extraEnvironment_[i].toLocal8Bit() + '=';
        settings << prefixes.last() + extraEnvironment_[i + 1].toLocal8Bit();
    }
    std::vector<char*> argv, envp;
    for (QByteArray& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    for (char** e = environ; *e; ++e) {
        const QByteArray entry(*e);
        if (std::none_of(prefixes.begin(), prefixes.end(), [&](const QByteArray& p) { return entry.startsWith(p); }))
            envp.push_back(*e);
    }
    for (QByteArray& s : settings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    const QByteArray dir = QFile::encodeName(workingDirectory_);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if ((dir.isEmpty() || ::chdir(dir.constData()) == 0) && ::dup2(out_.handle(), 1) >= 0 &&
            ::dup2(err_.handle(), 2) >= 0)
            // Searched on PATH, as QProcess does natively.
            ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    pid_ = pid;
    started_ = pid > 0;
    return started_;
}

inline void ChildProcess::reap(int status)
{
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid_ = -1;
}

inline bool ChildProcess::running()
{
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_)
        reap(status);
    return pid_ > 0;
}

inline bool ChildProcess::waitForOutput(const QByteArray& text, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!out().contains(text)) {
        if (!running() || clock.elapsed() > ms)
            return out().contains(text);
        QThread::msleep(5);
    }
    return true;
}

inline bool ChildProcess::waitForFinished(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (running() && clock.elapsed() <= ms)
        QThread::msleep(5);
    return !running() && started_;
}

inline void ChildProcess::kill()
{
    if (!running())
        return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reap(status);
}

// Read through new handles: the child moves the shared file offsets.
inline QByteArray ChildProcess::contents(const QTemporaryFile& file)
{
    if (file.fileName().isEmpty())
        return QByteArray();
    QFile f(file.fileName());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline QByteArray ChildProcess::out()
{
    return contents(out_);
}

inline QByteArray ChildProcess::err()
{
    return contents(err_);
}

#else

inline bool ChildProcess::start(const QStringList& command)
{
    if (command.isEmpty() || started_)
        return false;
    if (!workingDirectory_.isEmpty())
        process_.setWorkingDirectory(workingDirectory_);
    if (!extraEnvironment_.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (int i = 0; i + 1 < extraEnvironment_.size(); i += 2)
            env.insert(extraEnvironment_[i], extraEnvironment_[i + 1]);
        process_.setProcessEnvironment(env);
    }
    process_.start(command.first(), command.mid(1));
    started_ = process_.waitForStarted();
    return started_;
}

inline bool ChildProcess::running()
{
    return process_.state() != QProcess::NotRunning;
}

inline bool ChildProcess::waitForOutput(const QByteArray& text, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!out().contains(text) && running()) {
        const qint64 left = ms - clock.elapsed();
        if (left <= 0 || !process_.waitForReadyRead(int(left)))
            break;
    }
    return out().contains(text);
}

inline bool ChildProcess::waitForFinished(int ms)
{
    if (running())
        process_.waitForFinished(ms);
    if (running() || !started_)
        return false;
    exitCode_ = process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    return true;
}

inline void ChildProcess::kill()
{
    if (!running())
        return;
    process_.kill();
    process_.waitForFinished();
    exitCode_ = -1;
}

inline QByteArray ChildProcess::out()
{
    outText_ += process_.readAllStandardOutput();
    return outText_;
}

inline QByteArray ChildProcess::err()
{
    errText_ += process_.readAllStandardError();
    return errText_;
}

#endif

}  // namespace facelibtest
