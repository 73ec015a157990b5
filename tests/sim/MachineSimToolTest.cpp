// The real pourvex-machine-sim, started as a process and read through its real pseudo-terminal.

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QByteArrayView>
#include <QString>

#include "link/RecordDecoder.h"
#include "model/MachineProtocol.h"
#include "sim/MachineModel.h"
#include "tests/model/ModelPrinters.h"

extern char** environ;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Generous: these bound a hang, they do not measure anything.
constexpr auto Patience = 10s;

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = Patience)
{
    const auto end = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Reads lines ending in LF from a non-blocking descriptor; the CR before the LF is dropped.
class LineReader
{
public:
    explicit LineReader(int fd) : Fd(fd) {}

    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = Patience)
    {
        const auto end = Clock::now() + timeout;
        for (;;) {
            if (const auto lf = Buffer.find('\n'); lf != std::string::npos) {
                std::string line = Buffer.substr(0, lf);
                Buffer.erase(0, lf + 1);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left < 0ms)
                return std::nullopt;
            pollfd pfd{Fd, POLLIN, 0};
            if (poll(&pfd, 1, static_cast<int>(left.count()) + 1) <= 0)
                continue;
            char chunk[4096];
            const ssize_t n = read(Fd, chunk, sizeof chunk);
            if (n > 0)
                Buffer.append(chunk, static_cast<size_t>(n));
            else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                return std::nullopt;
        }
    }

    // The complete lines that can be read right now, without waiting for more.
    std::vector<std::string> ReadAvailable()
    {
        std::vector<std::string> lines;
        while (const auto line = ReadLine(0ms))
            lines.push_back(*line);
        return lines;
    }

private:
    int Fd;
    std::string Buffer;
};

class TempDir
{
public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "pourvex-sim-test-XXXXXX").string();
        Path = mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(Path); }
    fs::path Path;
};

std::vector<char*> ArgvOf(std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    return argv;
}

// The tool as a child process, its standard output on a pipe, its standard error shared with ours.
class SimProcess
{
public:
    explicit SimProcess(std::vector<std::string> args)
    {
        args.insert(args.begin(), POURVEX_SIM_TOOL);
        int out[2];
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        auto argv = ArgvOf(args);
        const int error = posix_spawn(&Pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        EXPECT_EQ(error, 0) << "cannot start " << argv[0];
        StdOut = out[0];
        fcntl(StdOut, F_SETFL, O_NONBLOCK);
        Output = std::make_unique<LineReader>(StdOut);
    }

    ~SimProcess()
    {
        if (!Status) {
            kill(Pid, SIGKILL);
            waitpid(Pid, nullptr, 0);
        }
        close(StdOut);
    }

    std::optional<std::string> ReadStdOutLine() { return Output->ReadLine(); }

    // The exit code, once the process has ended normally within the timeout.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout = Patience)
    {
        WaitUntil(
            [&] {
                int status = 0;
                if (!Status && waitpid(Pid, &status, WNOHANG) == Pid)
                    Status = status;
                return Status.has_value();
            },
            timeout);
        if (Status && WIFEXITED(*Status))
            return WEXITSTATUS(*Status);
        return std::nullopt;
    }

    bool Running()
    {
        int status = 0;
        if (!Status && waitpid(Pid, &status, WNOHANG) == Pid)
            Status = status;
        return !Status;
    }

    pid_t Pid = -1;

private:
    int StdOut = -1;
    std::unique_ptr<LineReader> Output;
    std::optional<int> Status;
};

// The terminal's other end, opened the way a logger opens its port.
class Port
{
public:
    explicit Port(const std::string& path) : Fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)), Lines(Fd)
    {
        EXPECT_GE(Fd, 0) << path << ": " << std::strerror(errno);
    }
    ~Port() { close(Fd); }

    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = Patience)
    {
        return Lines.ReadLine(timeout);
    }
    std::vector<std::string> ReadAvailable() { return Lines.ReadAvailable(); }
    void Press(char key) { EXPECT_EQ(write(Fd, &key, 1), 1); }

    // Reads records, decoding each like the logger, until one satisfies the condition.
    bool ReadUntil(const std::function<bool(const StatusRecord&)>& done, int maxRecords = 500)
    {
        for (int i = 0; i < maxRecords; ++i) {
            const auto line = ReadLine();
            if (!line)
                return false;
            const QByteArrayView view(line->data(), static_cast<qsizetype>(line->size()));
            EXPECT_TRUE(RecordDecoder::IsFramedRecord(view)) << *line;
            EXPECT_TRUE(RecordDecoder::DecodeRecord(view, Decoded)) << *line;
            if (done(Decoded.Record))
                return true;
        }
        return false;
    }

    RecordDecoder::State Decoded;

private:
    int Fd;
    LineReader Lines;
};

struct Started
{
    std::unique_ptr<SimProcess> Process;
    std::string Device;
};

Started StartSim(const fs::path& link, std::vector<std::string> args)
{
    args.insert(args.end(), {"--link", link.string(), "--quiet"});
    Started started{std::make_unique<SimProcess>(args), {}};
    if (const auto line = started.Process->ReadStdOutLine())
        started.Device = *line;
    return started;
}

TEST(MachineSimTool, PrintsItsDeviceAndKeepsALinkToIt)
{
    TempDir dir;
    const fs::path link = dir.Path / "machine.tty";
    auto sim = StartSim(link, {});
    EXPECT_EQ(sim.Device.rfind("/dev/pts/", 0), 0u) << sim.Device;
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link).string(), sim.Device);
    EXPECT_TRUE(sim.Process->Running());
}

TEST(MachineSimTool, StreamsFramedRecordsAtAboutTheChosenRate)
{
    TempDir dir;
    auto sim = StartSim(dir.Path / "machine.tty", {"--rate", "20"});
    Port port(sim.Device);
    int records = 0;
    const auto end = Clock::now() + 2s;
    while (Clock::now() < end) {
        const auto line = port.ReadLine();
        ASSERT_TRUE(line);
        const QByteArrayView view(line->data(), static_cast<qsizetype>(line->size()));
        ASSERT_TRUE(RecordDecoder::IsFramedRecord(view)) << *line;
        EXPECT_EQ(RecordDecoder::SplitFields(view).size(), size_t(RecordDecoder::FieldCount)) << *line;
        ASSERT_TRUE(RecordDecoder::DecodeRecord(view, port.Decoded));
        ++records;
    }
    // Forty records in two seconds, give or take a lot.
    EXPECT_GE(records, 10);
    EXPECT_LE(records, 160);
}

TEST(MachineSimTool, KeyBytesChangeTheFollowingRecords)
{
    TempDir dir;
    auto sim = StartSim(dir.Path / "machine.tty", {"--rate", "50"});
    Port port(sim.Device);
    ASSERT_TRUE(port.ReadUntil([](const StatusRecord& r) { return r.SelfCheckStage != 0; }));

    port.Press(MachineProtocol::KeySetShort); // Set ends the self-check
    ASSERT_TRUE(port.ReadUntil([](const StatusRecord& r) { return r.SelfCheckStage == 0; }));
    const int32_t entry = port.Decoded.Record.MenuItem;

    port.Press(MachineProtocol::KeyMenu);
    ASSERT_TRUE(port.ReadUntil([&](const StatusRecord& r) { return r.MenuItem != entry; }));
    EXPECT_EQ(port.Decoded.Record.MenuItem, (entry + 1) % MachineProtocol::ItemCount);
    EXPECT_EQ(port.Decoded.LastKey, MachineProtocol::LastKey::Menu);

    port.Press(MachineProtocol::KeyStart);
    ASSERT_TRUE(port.ReadUntil([](const StatusRecord& r) { return r.RunState == 1; }));
    EXPECT_EQ(port.Decoded.LastKey, MachineProtocol::LastKey::Start);
    EXPECT_EQ(port.Decoded.Record.ContainerNumber, 1);
    const int32_t weight = port.Decoded.Record.Weight;
    ASSERT_TRUE(port.ReadUntil([&](const StatusRecord& r) { return r.Weight > weight + 20; }))
        << "the weight rises while filling";
}

// A limit below the empty container closes the valve as soon as the pump starts, so the fill's end
// shows at once: the keys go to the limit entry -1000 (down to the smallest limit) and on to AUTOFILL.
std::vector<int32_t> WeightsAfterAnInstantFill(const std::vector<std::string>& args)
{
    using namespace MachineProtocol;
    TempDir dir;
    std::vector<std::string> all = {"--rate", "50", "--no-self-check"};
    all.insert(all.end(), args.begin(), args.end());
    auto sim = StartSim(dir.Path / "machine.tty", all);
    Port port(sim.Device);
    const std::string keys = std::string(ItemLimitMinus1000, KeyMenu) + KeySetShort +
                             std::string(ItemCount - ItemLimitMinus1000 + ItemAutoFill, KeyMenu) + KeyStart;
    for (const char key : keys)
        port.Press(key);
    std::vector<int32_t> weights;
    EXPECT_TRUE(port.ReadUntil([](const StatusRecord& r) { return r.RunState == 1; }));
    EXPECT_TRUE(port.ReadUntil([](const StatusRecord& r) { return r.RunState == 0; }));
    EXPECT_EQ(port.Decoded.Record.FillStatus, 4);
    EXPECT_EQ(port.Decoded.Record.WeightLimit, 1);
    // One and a half seconds of records after the valve closed.
    port.ReadUntil([&](const StatusRecord& r) {
        weights.push_back(r.Weight);
        return weights.size() >= 75;
    });
    return weights;
}

TEST(MachineSimTool, NoiseZeroIsAnExactMachineWhoseFillsStopAtOnce)
{
    const auto weights = WeightsAfterAnInstantFill({"--noise", "0"});
    ASSERT_FALSE(weights.empty());
    for (const int32_t weight : weights)
        EXPECT_EQ(weight, int32_t(MachineModel::ContainerMass)) << "nothing lands after the valve closed";
}

TEST(MachineSimTool, FillsEndWithMaterialInFlightThatTheSeedRepeats)
{
    const auto first = WeightsAfterAnInstantFill({"--seed", "17", "--noise", "1"});
    ASSERT_FALSE(first.empty());
    // The material in flight lands after the valve closed: the weight ends well above the container's.
    EXPECT_GT(first.back(), int32_t(MachineModel::ContainerMass) + 1);
    const auto again = WeightsAfterAnInstantFill({"--seed", "17", "--noise", "1"});
    ASSERT_FALSE(again.empty());
    EXPECT_NEAR(again.back(), first.back(), 2) << "the same seed lands the same amount";
}

class MachineSimToolSignal : public testing::TestWithParam<int>
{
};

TEST_P(MachineSimToolSignal, EndsCleanlyAndRemovesItsLink)
{
    TempDir dir;
    const fs::path link = dir.Path / "machine.tty";
    auto sim = StartSim(link, {});
    ASSERT_TRUE(fs::is_symlink(link));
    {
        Port port(sim.Device);
        ASSERT_TRUE(port.ReadLine());
    }
    kill(sim.Process->Pid, GetParam());
    EXPECT_EQ(sim.Process->WaitForExit(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

INSTANTIATE_TEST_SUITE_P(MachineSimTool, MachineSimToolSignal, testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST(MachineSimTool, PortCanBeOpenedAndClosedAgainAndAgain)
{
    TempDir dir;
    const fs::path link = dir.Path / "machine.tty";
    auto sim = StartSim(link, {"--rate", "50"});
    for (int i = 0; i < 5; ++i) {
        {
            Port port(link.string());
            const auto line = port.ReadLine();
            ASSERT_TRUE(line) << "opening " << i;
            EXPECT_TRUE(RecordDecoder::IsFramedRecord(QByteArrayView(line->data(), qsizetype(line->size()))))
                << *line;
        }
        std::this_thread::sleep_for(200ms); // records go by while nobody holds the port
    }
    EXPECT_TRUE(sim.Process->Running());
}

TEST(MachineSimTool, DropsRecordsThatNobodyReads)
{
    TempDir dir;
    auto sim = StartSim(dir.Path / "machine.tty", {"--rate", "100"});
    std::this_thread::sleep_for(2s); // some two hundred records go by unread
    Port port(sim.Device);
    std::this_thread::sleep_for(50ms);
    const auto waiting = port.ReadAvailable();
    EXPECT_LT(waiting.size(), 100u) << "stale records piled up";
    // Fresh records follow.
    const auto line = port.ReadLine();
    ASSERT_TRUE(line);
    EXPECT_TRUE(RecordDecoder::IsFramedRecord(QByteArrayView(line->data(), qsizetype(line->size()))));
}

TEST(MachineSimTool, RateZeroSendsAsFastAsTheLineTakesThem)
{
    TempDir dir;
    auto sim = StartSim(dir.Path / "machine.tty", {"--rate", "0"});
    Port port(sim.Device);
    for (int i = 0; i < 3000; ++i) {
        const auto line = port.ReadLine();
        ASSERT_TRUE(line) << "record " << i;
        ASSERT_TRUE(RecordDecoder::IsFramedRecord(QByteArrayView(line->data(), qsizetype(line->size()))))
            << "record " << i << ": " << *line;
    }
}

fs::path WriteScript(const fs::path& dir, const std::string& text)
{
    const fs::path path = dir / "script.txt";
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

const std::string FullRecord = "#12,1520,120,1000,2,0,0,1,0,0,1,1,3,45,1000,1000,0,0,0,0,500$";

TEST(MachineSimTool, ScriptLinesGoOutAsTheyStandAndThenStop)
{
    TempDir dir;
    const auto script = WriteScript(dir.Path, "ABC\n#1,2,3$\r\n" + FullRecord + "\n #5$ \n\n");
    auto sim = StartSim(dir.Path / "machine.tty", {"--rate", "20", "--script", script.string()});
    Port port(sim.Device);
    std::vector<std::string> lines;
    for (int i = 0; i < 5; ++i) {
        const auto line = port.ReadLine();
        ASSERT_TRUE(line) << "line " << i;
        lines.push_back(*line);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"ABC", "#1,2,3$", FullRecord, " #5$ ", ""}));
    EXPECT_FALSE(port.ReadLine(500ms)) << "the script does not start over";
    port.Press(MachineProtocol::KeyMenu); // keys are still taken
    EXPECT_TRUE(sim.Process->Running());
}

TEST(MachineSimTool, ScriptLinesWaitForAReaderInsteadOfBeingLost)
{
    TempDir dir;
    std::string text;
    for (int i = 1; i <= 60; ++i)
        text += "#" + std::to_string(i) + "$\n";
    const auto script = WriteScript(dir.Path, text);
    auto sim = StartSim(dir.Path / "machine.tty", {"--rate", "100", "--script", script.string()});
    std::this_thread::sleep_for(1500ms); // long enough to send them all, had anyone read
    Port port(sim.Device);
    for (int i = 1; i <= 60; ++i) {
        const auto line = port.ReadLine();
        ASSERT_TRUE(line) << "line " << i;
        ASSERT_EQ(*line, "#" + std::to_string(i) + "$");
    }
}

TEST(MachineSimTool, ScriptLoopsWhenAsked)
{
    TempDir dir;
    const auto script = WriteScript(dir.Path, "#1$\n#2$\n#3$\n");
    auto sim = StartSim(dir.Path / "machine.tty", {"--rate", "50", "--script", script.string(), "--loop"});
    Port port(sim.Device);
    std::vector<std::string> lines;
    for (int i = 0; i < 7; ++i) {
        const auto line = port.ReadLine();
        ASSERT_TRUE(line) << "line " << i;
        lines.push_back(*line);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"#1$", "#2$", "#3$", "#1$", "#2$", "#3$", "#1$"}));
}

TEST(MachineSimTool, EndsWhenItsParentEnds)
{
    // Orphans come to us, so the tool can be waited for after its parent is gone.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    TempDir dir;
    const fs::path link = dir.Path / "machine.tty";
    int pidPipe[2];
    ASSERT_EQ(pipe2(pidPipe, O_CLOEXEC), 0);
    const pid_t middle = fork();
    ASSERT_GE(middle, 0);
    if (middle == 0) {
        // The parent: starts the tool, waits until it is up, then ends without a word.
        std::vector<std::string> args = {POURVEX_SIM_TOOL, "--quiet", "--link", link.string()};
        auto argv = ArgvOf(args);
        pid_t tool = -1;
        if (posix_spawn(&tool, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            _exit(1);
        if (write(pidPipe[1], &tool, sizeof tool) != sizeof tool)
            _exit(1);
        WaitUntil([&] { return fs::is_symlink(link); });
        _exit(0);
    }
    close(pidPipe[1]);
    pid_t tool = -1;
    ASSERT_EQ(read(pidPipe[0], &tool, sizeof tool), ssize_t(sizeof tool));
    close(pidPipe[0]);
    int status = 0;
    ASSERT_EQ(waitpid(middle, &status, 0), middle);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const bool ended = WaitUntil([&] { return waitpid(tool, &status, WNOHANG) == tool; });
    if (!ended) {
        kill(tool, SIGKILL);
        waitpid(tool, nullptr, 0);
    }
    ASSERT_TRUE(ended) << "the tool outlived its parent";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

struct CommandCase
{
    const char* Name;
    std::vector<std::string> Args;
    int ExitCode;
    const char* Output; // expected in standard output
};

void PrintTo(const CommandCase& c, std::ostream* os)
{
    *os << c.Name;
}

class MachineSimToolCommandLine : public testing::TestWithParam<CommandCase>
{
};

TEST_P(MachineSimToolCommandLine, AnswersWithoutStarting)
{
    const CommandCase& c = GetParam();
    TempDir dir;
    std::vector<std::string> args = c.Args;
    args.insert(args.end(), {"--link", (dir.Path / "machine.tty").string()});
    SimProcess sim(args);
    std::string output;
    while (const auto line = sim.ReadStdOutLine())
        output += *line + "\n";
    EXPECT_EQ(sim.WaitForExit(), c.ExitCode);
    EXPECT_NE(output.find(c.Output), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.Path / "machine.tty")));
}

INSTANTIATE_TEST_SUITE_P(
    MachineSimTool, MachineSimToolCommandLine,
    testing::Values(CommandCase{"Help", {"--help"}, 0, "--rate N"},
                    CommandCase{"HelpNamesVersion", {"-h"}, 0, "--version"},
                    CommandCase{"Version", {"--version"}, 0, "pourvex-machine-sim " POURVEX_VERSION "\n"},
                    CommandCase{"VersionShort", {"-v"}, 0, "pourvex-machine-sim " POURVEX_VERSION "\n"},
                    CommandCase{"VersionTakesNoValue", {"--version=1"}, 2, ""},
                    CommandCase{"NegativeRate", {"--rate", "-1"}, 2, ""},
                    CommandCase{"RateNotANumber", {"--rate", "fast"}, 2, ""},
                    CommandCase{"UnknownOption", {"--bogus"}, 2, ""},
                    CommandCase{"LoopWithoutScript", {"--loop"}, 2, ""},
                    CommandCase{"MissingScript", {"--script", "/nonexistent/script.txt"}, 1, ""}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
