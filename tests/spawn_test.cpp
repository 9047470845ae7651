#include "process/childprocess.h"
#include "process/ownnetwork.h"
#include "process/spawn.h"
#include "support/fakeclaude.h"
#include "support/taskwait.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const QString notStarted = QStringLiteral("claude 를 띄우지 못했어요: ");

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Starts a program with all three descriptors on /dev/null.
pid_t start(const QString &path, const QStringList &args, const QString &cwd = QString(),
            const Spawn::Environment &env = Spawn::processEnvironment())
{
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t pid = Spawn::run(path, args, env, cwd, null, null, null);
    ::close(null);
    return pid;
}

int exitOf(const QString &path, const QStringList &args)
{
    return TaskWait::result(Spawn::wait(start(path, args)));
}

// The process, as this process numbers it, whose command line is `command`;
// 0 when there is none.
pid_t processWith(const QStringList &command)
{
    const QByteArray wanted = command.join(QChar(0)).toUtf8() + '\0';
    for (const QString &entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file("/proc/" + entry + "/cmdline");
        if (entry.toInt() > 0 && file.open(QIODevice::ReadOnly) && file.readAll() == wanted)
            return entry.toInt();
    }
    return 0;
}

bool processGone(pid_t pid)
{
    return ::kill(pid, 0) == -1 && errno == ESRCH;
}

} // namespace

TEST(Spawn, ChildSeesOnlyTheThreeStandardDescriptors)
{
    FakeClaude fake;
    // Deliberately inheritable: a plain pipe and a file without O_CLOEXEC.
    int leaky[2];
    ASSERT_EQ(::pipe(leaky), 0);
    QTemporaryDir dir;
    QFile file(dir.filePath("open.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));

    EXPECT_EQ(exitOf(FakeClaude::path(), {"--anything"}), 0);
    const auto starts = fake.records("start");
    ASSERT_EQ(starts.size(), 1);
    EXPECT_EQ(starts[0].value("fds").toArray(), (QJsonArray{0, 1, 2}));
    ::close(leaky[0]);
    ::close(leaky[1]);
}

TEST(Spawn, ReportsExitCodesAndSignals)
{
    EXPECT_EQ(exitOf("/bin/sh", {"-c", "exit 3"}), 3);
    EXPECT_EQ(exitOf("/bin/sh", {"-c", "exit 0"}), 0);
    EXPECT_EQ(exitOf("/bin/sh", {"-c", "kill -TERM $$"}), 143);
    EXPECT_EQ(exitOf("/bin/sh", {"-c", "kill -KILL $$"}), 137);
}

TEST(Spawn, WaitingForAProcessThatIsNotOurChildIsNotSuccess)
{
    EXPECT_EQ(TaskWait::result(Spawn::wait(::getpid())), -1);
}

TEST(Spawn, WaitResumesTheTaskOnItsOwnThread)
{
    const pid_t pid = start("/bin/sh", {"-c", "exit 0"});
    auto task = [pid]() -> QCoro::Task<bool> {
        co_await Spawn::wait(pid);
        co_return QThread::currentThread() == QCoreApplication::instance()->thread();
    };
    EXPECT_TRUE(TaskWait::result(task()));
}

TEST(Spawn, NeverSearchesPath)
{
    try {
        start("git", {"--version"});
        FAIL() << "a bare name started";
    } catch (const SpawnFailure &failure) {
        EXPECT_EQ(failure.message, notStarted + errorText(ENOENT));
    }
    // A relative name must not run a file of that name in the working folder.
    QTemporaryDir dir;
    QFile tool(dir.filePath("tool"));
    ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
    tool.write("#!/bin/sh\ntouch ran\n");
    tool.close();
    tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_THROW(start("tool", {}, dir.path()), SpawnFailure);
    EXPECT_THROW(start("./tool", {}, dir.path()), SpawnFailure);
    QThread::msleep(100);
    EXPECT_FALSE(QFile::exists(dir.filePath("ran")));

    try {
        start("/nonexistent/program", {});
        FAIL() << "a missing program started";
    } catch (const SpawnFailure &failure) {
        EXPECT_EQ(failure.message, notStarted + errorText(ENOENT));
    }
    try {
        start("/bin/sh", {}, "/nonexistent-folder");
        FAIL() << "started in a missing folder";
    } catch (const SpawnFailure &failure) {
        EXPECT_EQ(failure.message, notStarted + errorText(ENOENT));
    }
}

TEST(Spawn, RunsInTheGivenFolderWithTheGivenEnvironment)
{
    FakeClaude fake;
    QTemporaryDir dir;
    Spawn::Environment env{{"ONLY", "this"},
                           {"FAKE_CLAUDE_LOG", qEnvironmentVariable("FAKE_CLAUDE_LOG")},
                           {"FAKE_CLAUDE_SCENARIO", qEnvironmentVariable("FAKE_CLAUDE_SCENARIO")}};
    EXPECT_EQ(TaskWait::result(Spawn::wait(start(FakeClaude::path(), {"a b", "ü"}, dir.path(), env))), 0);
    const QJsonObject log = fake.records("start").value(0);
    EXPECT_EQ(log.value("cwd").toString(), QDir(dir.path()).canonicalPath());
    EXPECT_EQ(log.value("args").toArray(), (QJsonArray{"a b", "ü"}));
    // The given environment and nothing else but the run's own token.
    QJsonObject seen = log.value("env").toObject();
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(seen.take("QUARRYSTONE_RUN").toString()).hasMatch());
    EXPECT_EQ(seen, QJsonObject::fromVariantMap({{"ONLY", "this"},
                                                                        {"FAKE_CLAUDE_LOG", env["FAKE_CLAUDE_LOG"]},
                                                                        {"FAKE_CLAUDE_SCENARIO", env["FAKE_CLAUDE_SCENARIO"]}}));
    // A PWD the caller gives is the one the program gets, as written, not
    // the folder the namespace was started in.
    env.insert("PWD", "/given = place");
    EXPECT_EQ(TaskWait::result(Spawn::wait(start(FakeClaude::path(), {}, dir.path(), env))), 0);
    EXPECT_EQ(fake.records("start").value(1).value("env").toObject().value("PWD").toString(), "/given = place");
}

TEST(Spawn, OutputGivesEmptyTextNotNothing)
{
    const auto env = Spawn::processEnvironment();
    EXPECT_EQ(Spawn::output("/bin/true", {}, env), std::optional<QString>(QString()));
    EXPECT_EQ(Spawn::output("/bin/echo", {"한글"}, env), std::optional<QString>(QString::fromUtf8("한글\n")));
    EXPECT_FALSE(Spawn::output("/nonexistent/program", {}, env).has_value());
    EXPECT_FALSE(Spawn::output("echo", {"x"}, env).has_value());
    EXPECT_FALSE(Spawn::output("/usr/bin/printf", {"\\377"}, env).has_value());
    // The bytes themselves, UTF-8 or not, for callers that read file names.
    EXPECT_EQ(Spawn::outputBytes("/usr/bin/printf", {"a\\377\\0b"}, env),
              std::optional<QByteArray>(QByteArray("a\377\0b", 4)));
    EXPECT_EQ(Spawn::outputBytes("/bin/true", {}, env), std::optional<QByteArray>(QByteArray()));
    EXPECT_FALSE(Spawn::outputBytes("/nonexistent/program", {}, env).has_value());
    // Output is not trimmed; the exit status does not matter.
    EXPECT_EQ(Spawn::output("/bin/sh", {"-c", "printf ' a \\n'; exit 4"}, env), std::optional<QString>(" a \n"));
}

// A run's /proc is its own: the shell finds itself as /proc/self under the
// number `$$` gives, /proc/1 is the run's first process (bwrap), and what
// /proc lists as the shell's children is the one command it runs, not the
// kernel threads of the system's process that shares its number.
TEST(Spawn, ARunSeesItsOwnProcessTree)
{
    if (!Spawn::confinementWorks())
        GTEST_SKIP() << "runs get no namespaces here";
    const QString script = QStringLiteral("cd -P /proc/self && echo \"${PWD#/proc/} $$\" && cat /proc/1/comm "
                                          "/proc/$$/task/$$/children");
    const std::optional<QString> out = Spawn::output("/bin/sh", {"-c", script}, Spawn::processEnvironment());
    ASSERT_TRUE(out.has_value());
    const QStringList lines = out->split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 3) << out->toStdString();
    const QStringList self = lines.at(0).split(QLatin1Char(' '));
    ASSERT_EQ(self.size(), 2);
    EXPECT_EQ(self.at(0), self.at(1));
    EXPECT_EQ(lines.at(1), "bwrap");
    EXPECT_EQ(lines.at(2).split(QLatin1Char(' '), Qt::SkipEmptyParts).size(), 1) << lines.at(2).toStdString();
}

TEST(Spawn, OutputChildReadsEndOfFileAndGetsOnlyItsEnvironment)
{
    EXPECT_EQ(Spawn::output("/bin/cat", {}, Spawn::processEnvironment()), std::optional<QString>(QString()));
    const auto withoutToken = [](const std::optional<QString> &out) {
        return out ? out->split('\n').filter(QRegularExpression("^(?!QUARRYSTONE_RUN=[0-9a-f]{32}$)")).join('\n')
                   : QString("nothing");
    };
    EXPECT_EQ(withoutToken(Spawn::output("/usr/bin/env", {}, {})), QString());
    EXPECT_EQ(withoutToken(Spawn::output("/usr/bin/env", {}, {{"A", "1"}})), "A=1\n");
    EXPECT_EQ(Spawn::output("/bin/pwd", {}, {}), std::optional<QString>(QDir(QDir::tempPath()).canonicalPath() + "\n"));
}

TEST(Spawn, ChildrenDoNotInheritTheIgnoredSigpipe)
{
    ASSERT_EQ(std::signal(SIGPIPE, SIG_IGN), SIG_IGN);
    const auto status = Spawn::output("/bin/grep", {"^SigIgn", "/proc/self/status"}, {});
    ASSERT_TRUE(status.has_value());
    bool ok = false;
    const qulonglong ignored = status->section(':', 1).trimmed().toULongLong(&ok, 16);
    ASSERT_TRUE(ok) << status->toStdString();
    EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u);
}

TEST(Spawn, OutputReadsBothStreamsAtOnce)
{
    FakeClaude fake;
    fake.setScenario({{"steps", QJsonArray{QJsonObject{{"fill", "err"}, {"bytes", 1 << 20}},
                                          QJsonObject{{"fill", "out"}, {"bytes", 1 << 20}},
                                          QJsonObject{{"fill", "err"}, {"bytes", 1 << 20}}}}});
    const auto out = Spawn::output(FakeClaude::path(), {}, Spawn::processEnvironment());
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->size(), 1 << 20);
}

TEST(Spawn, OutputDoesNotWaitForAGrandchildHoldingItsPipe)
{
    // The background job keeps standard output open long after sh ended and
    // leaves a mark if it is still there 10 s later. A number it printed
    // would mean nothing here: the run has a PID namespace of its own.
    QTemporaryDir folder;
    const QString late = folder.filePath("late");
    const auto out = Spawn::output("/bin/sh", {"-c", "(sleep 10; echo late > \"$0\") & echo started", late},
                                   Spawn::processEnvironment());
    EXPECT_EQ(out, std::optional<QString>("started\n"));
    EXPECT_FALSE(QFileInfo::exists(late));
}

// Nothing a run started outlives its program, whatever it did to get away:
// stayed in the group with an empty environment (no token to find it by),
// or left the group as a daemon does, with an empty environment too.
// Where runs get no namespaces only the run's holder, which adopts its
// orphans, can find the last.
TEST(Spawn, NothingOfARunOutlivesItsProgram)
{
    const QStringList ways{"env -i /bin/sleep 60.$1 &", "setsid -f env -i /bin/sleep 60.$1",
                           "setsid -f env -i /bin/sh -c \"/bin/sleep 60.$1; :\""};
    for (const QString &way : ways) {
        QTemporaryDir dir;
        const QString go = dir.filePath("go");
        const QString mark = QString::number(QRandomGenerator::global()->bounded(1000000u));
        const pid_t pid = start("/bin/sh", {"-c", way + "\nwhile [ ! -e \"$2\" ]; do sleep 0.01; done", "sh", mark, go});
        pid_t left = 0;
        for (int i = 0; i < 3000 && left == 0; ++i) {
            if (i > 0)
                QThread::msleep(10);
            left = processWith({"/bin/sleep", "60." + mark});
        }
        EXPECT_GT(left, 0) << qPrintable(way);
        QFile(go).open(QIODevice::WriteOnly);
        EXPECT_EQ(TaskWait::result(Spawn::wait(pid)), 0) << qPrintable(way);
        EXPECT_TRUE(left == 0 || processGone(left)) << qPrintable(way);
        if (left > 0 && !processGone(left))
            ::kill(left, SIGKILL);
    }
}

TEST(Spawn, OutputGivesUpAfterItsTimeOut)
{
    EXPECT_FALSE(Spawn::output("/bin/sleep", {"60"}, {}, std::chrono::milliseconds(200)).has_value());
    EXPECT_EQ(Spawn::output("/bin/echo", {"ok"}, {}, std::chrono::seconds(30)), std::optional<QString>("ok\n"));
}

// A command with a time-out ends with everything it started, whichever
// way it is ended: its time-out, its owner's stop, or the application's
// end. The sleeper ignores SIGTERM, so only SIGKILL to the group ends it.
enum class End { timeOut, stop, application };

// Waits for `done` a little at a time, at most a minute: far more than a
// loaded machine takes.
bool eventually(const std::function<bool()> &done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 60000)
        QThread::msleep(10);
    return done();
}

void endsWithItsWholeGroup(const End end)
{
    // A loaded machine may not start the command before a short time-out:
    // each time-out that came first is tried longer.
    for (std::chrono::milliseconds timeout = end == End::timeOut ? 500ms : 60s;; timeout *= 4) {
        QTemporaryDir dir;
        const QString pidFile = dir.filePath("pid");
        // Found as this process numbers them, by a mark of their own: a run
        // may have a PID namespace and a /proc of its own, where they count
        // from 1.
        const QString mark = QString::number(QRandomGenerator::global()->bounded(1000000u));
        const QStringList args{"-c", "trap '' TERM; sleep 60." + mark + " & echo started > " + pidFile + "; wait"};
        CancelToken stop;
        std::optional<QString> out = QStringLiteral("unset");
        std::atomic<bool> returned = false;
        std::thread check([&] {
            out = Spawn::output("/bin/sh", args, Spawn::processEnvironment(), timeout, stop);
            returned = true;
        });
        // The mark can be written before the background child has become
        // the sleeper.
        pid_t shell = 0;
        pid_t sleeper = 0;
        eventually([&] {
            shell = processWith({"/bin/sh", "-c", args.at(1)});
            sleeper = processWith({"sleep", "60." + mark});
            return returned || (QFileInfo::exists(pidFile) && shell > 0 && sleeper > 0 && shell != sleeper);
        });
        if (shell <= 0 || sleeper <= 0 || shell == sleeper) {
            stop.cancel();
            check.join();
            if (end == End::timeOut && returned && timeout < 30s)
                continue;
            FAIL() << "the command never started " << int(end);
        }
        if (end == End::stop)
            stop.cancel();
        if (end == End::application) {
            Spawn::endChildren(std::chrono::milliseconds(300));
            // Ended and reaped by the time it returns.
            EXPECT_TRUE(processGone(shell));
        }
        check.join();
        EXPECT_EQ(out, std::nullopt) << int(end);
        EXPECT_TRUE(processGone(shell)) << int(end);
        EXPECT_TRUE(eventually([&] { return processGone(sleeper); })) << int(end);
        ::kill(sleeper, SIGKILL);
        return;
    }
}

TEST(Spawn, ATimedCommandEndsWithItsWholeGroup)
{
    endsWithItsWholeGroup(End::timeOut);
    endsWithItsWholeGroup(End::stop);
}

// After the application's end a process starts no more commands: that end
// is met in a process of its own, so the tests after it still can.
TEST(Spawn, ATimedCommandEndsWithItsWholeGroupAtTheApplicationsEnd)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            endsWithItsWholeGroup(End::application);
            std::_Exit(testing::Test::HasFailure() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(Spawn, AwaitedOutputKeepsTheEventLoopTurningAndResumesOnItsThread)
{
    // The loop must go on ticking while the command runs, and the task must
    // come back on the main thread with what the blocking form would give.
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(10);
    bool onMain = false;
    auto task = [&onMain]() -> QCoro::Task<std::optional<QString>> {
        const QStringList args{"-c", "sleep 0.3; printf ' a \\n'; exit 3"};
        const std::optional<QString> out = co_await Spawn::outputAsync(QStringLiteral("/bin/sh"), args, {});
        onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
        co_return out;
    };
    EXPECT_EQ(TaskWait::result(task()), std::optional<QString>(" a \n"));
    EXPECT_TRUE(onMain);
    EXPECT_GE(ticks, 10);
    auto missing = []() -> QCoro::Task<bool> {
        const std::optional<QString> out = co_await Spawn::outputAsync(QStringLiteral("/nonexistent/git"), {}, {});
        co_return !out.has_value();
    };
    EXPECT_TRUE(TaskWait::result(missing()));
    auto bytes = []() -> QCoro::Task<std::optional<QByteArray>> {
        const QStringList args{"\\377"};
        co_return co_await Spawn::outputBytesAsync(QStringLiteral("/usr/bin/printf"), args, {});
    };
    EXPECT_EQ(TaskWait::result(bytes()), std::optional<QByteArray>(QByteArray("\377")));
}

TEST(ChildProcess, TerminateSendsSigtermOnceThenSigkill)
{
    FakeClaude fake;
    fake.setScenario({{"readStdin", false},
                      {"steps", QJsonArray{QJsonObject{{"awaitSigterm", QJsonObject{{"ignore", true}}}}}}});
    const pid_t pid = start(FakeClaude::path(), {});
    const ChildProcess child(pid);
    while (fake.records("start").isEmpty())
        QThread::msleep(10);
    child.terminate(std::chrono::milliseconds(300));
    child.terminate(std::chrono::milliseconds(300));
    EXPECT_EQ(TaskWait::result(Spawn::wait(pid)), 137);
    EXPECT_EQ(fake.records("sigterm").size(), 1);
    EXPECT_TRUE(child.childHasEnded());
    // After the reap the number may belong to someone else: nothing is sent.
    child.kill();
    child.terminate();
}

TEST(ChildProcess, NoticesTheEndWithoutReaping)
{
    const pid_t pid = start("/bin/sh", {"-c", "exit 5"});
    const ChildProcess child(pid);
    EXPECT_TRUE(child.waitForChildEnd(std::chrono::seconds(30)));
    EXPECT_TRUE(child.childHasEnded());
    EXPECT_EQ(TaskWait::result(Spawn::wait(pid)), 5);
}

// A confined run's system calls: a unix socket cannot be made, whatever it
// would reach (a path, an abstract name) and a ring that makes sockets
// past the filter cannot either; socket pairs (a program's pipes to its
// children) and TCP on the run's own loopback work as without the filter.
TEST(Spawn, AConfinedRunMakesNoUnixSocket)
{
    if (!Spawn::confinementWorks() || !OwnNetwork::unavailable().isEmpty())
        GTEST_SKIP() << "runs get no confinement with a network of their own here";
    QTemporaryDir dir;
    const QString out = QDir(dir.path()).canonicalPath();
    const QString python = QStringLiteral(
        "import ctypes, errno, socket, sys\n"
        "def code(make):\n"
        "    try:\n"
        "        make()\n"
        "        return 0\n"
        "    except OSError as e:\n"
        "        return e.errno\n"
        "def ring():\n"
        "    params = ctypes.create_string_buffer(120)\n"
        "    if ctypes.CDLL(None, use_errno=True).syscall(425, 1, params) < 0:\n"
        "        raise OSError(ctypes.get_errno(), 'io_uring_setup')\n"
        "def tcp():\n"
        "    s = socket.socket()\n"
        "    s.bind(('127.0.0.1', 0))\n"
        "    s.listen()\n"
        "    socket.create_connection(s.getsockname()).send(b'x')\n"
        "    assert s.accept()[0].recv(1) == b'x'\n"
        "rows = [('unix', lambda: socket.socket(socket.AF_UNIX)),\n"
        "        ('datagram', lambda: socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)),\n"
        "        ('ring', ring),\n"
        "        ('pair', lambda: socket.socketpair()),\n"
        "        ('tcp', tcp)]\n"
        "print(' '.join('%s=%s' % (name, errno.errorcode.get(code(make), code(make))) for name, make in rows))\n");
    const QString script = "python3 -c \"$0\" > " + out + "/calls";
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const Spawn::Confinement confinement{{out}, {}, QString(), {}};
    const pid_t pid = Spawn::run("/bin/sh", {"-c", script, python}, Spawn::processEnvironment(), out, null, null, null,
                                 {.confinement = confinement});
    ::close(null);
    EXPECT_EQ(TaskWait::result(Spawn::wait(pid)), 0);
    QFile calls(out + "/calls");
    ASSERT_TRUE(calls.open(QIODevice::ReadOnly));
    EXPECT_EQ(calls.readAll(), "unix=EACCES datagram=EACCES ring=ENOSYS pair=0 tcp=0\n");
}

// Where no network of its own can be made, a confined run does not start
// and says why; an open run starts as before.
TEST(Spawn, AConfinedRunWithoutItsNetworkDoesNotStart)
{
    if (!Spawn::confinementWorks())
        GTEST_SKIP() << "runs get no namespaces here";
    qputenv("QUARRYSTONE_SLIRP4NETNS", "/nonexistent/slirp4netns");
    const Spawn::Confinement confinement{{QDir::tempPath()}, {}, QString(), {}};
    std::optional<QString> failure;
    try {
        Spawn::run("/bin/true", {}, {}, QString(), 0, 1, 2, {.confinement = confinement});
    } catch (const SpawnFailure &error) {
        failure = error.message;
    }
    const int open = exitOf("/bin/true", {});
    qunsetenv("QUARRYSTONE_SLIRP4NETNS");
    EXPECT_EQ(failure, "빌드에 따로 줄 네트워크를 만들 slirp4netns 가 없어요(/nonexistent/slirp4netns). "
                       "slirp4netns 패키지를 설치하세요.");
    EXPECT_EQ(open, 0);
}

// A run told to use a proxy on our loopback would find no way out of its
// own network: it does not start and says why; a proxy elsewhere is used.
TEST(Spawn, AConfinedRunWithAProxyOnOurLoopbackDoesNotStart)
{
    if (!Spawn::confinementWorks() || !OwnNetwork::unavailable().isEmpty())
        GTEST_SKIP() << "runs get no confinement with a network of their own here";
    const Spawn::Confinement confinement{{QDir::tempPath()}, {}, QString(), {}};
    const struct {
        QString name;
        QString value;
        QString failure;
    } rows[] = {
        {"HTTPS_PROXY", "http://user:secret@127.0.0.1:3128",
         "빌드는 자기만의 네트워크에서 돌아서 이 컴퓨터의 루프백에 있는 프록시(HTTPS_PROXY=http://127.0.0.1:3128)에 닿을 수 "
         "없어요. 다른 주소로 닿는 프록시를 쓰세요."},
        {"http_proxy", "localhost:8080",
         "빌드는 자기만의 네트워크에서 돌아서 이 컴퓨터의 루프백에 있는 프록시(http_proxy=http://localhost:8080)에 닿을 수 "
         "없어요. 다른 주소로 닿는 프록시를 쓰세요."},
        {"ALL_PROXY", "socks5://[::1]:1080",
         "빌드는 자기만의 네트워크에서 돌아서 이 컴퓨터의 루프백에 있는 프록시(ALL_PROXY=socks5://[::1]:1080)에 닿을 수 "
         "없어요. 다른 주소로 닿는 프록시를 쓰세요."},
        {"HTTPS_PROXY", "http://proxy.example:3128", ""},
    };
    for (const auto &row : rows) {
        QString failure;
        try {
            const pid_t pid = Spawn::run("/bin/true", {}, {{row.name, row.value}}, QString(), 0, 1, 2,
                                         {.confinement = confinement});
            EXPECT_EQ(TaskWait::result(Spawn::wait(pid)), 0);
        } catch (const SpawnFailure &error) {
            failure = error.message;
        }
        EXPECT_EQ(failure, row.failure) << row.value.toStdString();
    }
}


// Where our resolver settings name only servers on our loopback (as with
// systemd-resolved), the run, which cannot reach them, asks its network
// stack's server instead, with our other settings; otherwise it reads ours.
TEST(Spawn, AConfinedRunAsksForNamesWhereItCan)
{
    if (!Spawn::confinementWorks() || !OwnNetwork::unavailable().isEmpty())
        GTEST_SKIP() << "runs get no confinement with a network of their own here";
    QTemporaryDir dir;
    const QString out = QDir(dir.path()).canonicalPath();
    QFile system("/etc/resolv.conf");
    ASSERT_TRUE(system.open(QIODevice::ReadOnly));
    const QByteArray ours = system.readAll();
    const struct {
        QByteArray settings;
        QByteArray seen;
    } rows[] = {
        {"# stub\nnameserver 127.0.0.53\noptions edns0 trust-ad\nsearch example.org\n",
         "nameserver 10.0.2.3\n# stub\noptions edns0 trust-ad\nsearch example.org\n"},
        {"nameserver ::1\n", "nameserver 10.0.2.3\n\n"},
        {"nameserver 127.0.0.1\nnameserver 192.0.2.53\n", ours},
    };
    for (const auto &row : rows) {
        QFile settings(out + "/resolv.conf");
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
        settings.write(row.settings);
        settings.close();
        qputenv("QUARRYSTONE_RESOLV_CONF", QFile::encodeName(settings.fileName()));
        const Spawn::Confinement confinement{{out}, {}, QString(), {}};
        const pid_t pid = Spawn::run("/bin/sh", {"-c", "cat /etc/resolv.conf > " + out + "/seen"}, {}, out, 0, 1, 2,
                                     {.confinement = confinement});
        qunsetenv("QUARRYSTONE_RESOLV_CONF");
        EXPECT_EQ(TaskWait::result(Spawn::wait(pid)), 0);
        QFile seen(out + "/seen");
        ASSERT_TRUE(seen.open(QIODevice::ReadOnly));
        EXPECT_EQ(seen.readAll(), row.seen) << row.settings.toStdString();
    }
}
