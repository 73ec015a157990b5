// pourvex-machine-sim: a simulated filling machine behind a pseudo-terminal, so the logger can be
// tried without hardware and end-to-end tests have a real peer on a real tty.

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include "model/MachineProtocol.h"
#include "sim/MachineMenu.h"
#include "sim/MachineModel.h"

namespace {

constexpr const char* ProgramName = "pourvex-machine-sim";

constexpr const char* Usage = R"(Usage: pourvex-machine-sim [options]

A simulated Pourvex filling machine on a pseudo-terminal. It prints the terminal's device path
on the first line of standard output, keeps a symbolic link to it, streams the machine's status
records ("#...$" CR LF) and obeys the key bytes it receives: "1" Start, "2" Menu, "3" Set short
press, "4" Set long press. Point the logger's port at the link (or the printed path).

The machine powers on into its self-check ("Unload & hit SET"); its stage goes round 1, 2, 3
every two seconds, and the stage at which Set is pressed decides where it resumes: stopped,
AUTOFILL or weighing. Start on the AUTOFILL entry fills a container up to the limit and stops by
itself; Start on any other entry runs the pump until Start is pressed again.

An automatic fill ends as on a real machine: the valve closes ahead of the limit, the material still
in flight lands after it (a little more or less each time), and the weight swings for a moment
before it rests close to the limit; now and then a fill ends well under or over it. The seed
decides all of it, so a seed repeats the same fills.

Records that nobody reads are dropped, as on a real serial line: at a fixed rate no more than
half a second of records (at least two, at most 2 KiB) waits in the terminal.

Options:
  --link PATH      symbolic link to keep pointing at the terminal (default: pourvex-machine.tty
                   in the working directory); replaced atomically, removed on exit
  --rate N         records per second (default 10, fractions allowed); 0 sends as fast as the
                   line takes them
  --script FILE    send the lines of FILE instead of the simulated machine's records, one record
                   per line, each as it stands followed by CR LF (a CR before the file's line
                   end is dropped); script lines are never dropped: while nobody reads, the
                   script waits; after the last line nothing more is sent, the terminal stays
                   open and key bytes are still read and logged
  --loop           with --script: start over after the last line
  --seed N         seed of the weight noise and of the fills' variation (default: a random one,
                   printed on start)
  --noise N        noise of the weight reading, up to N units either way (default 1); 0 for an
                   exact machine: no noise, and every automatic fill stops exactly at the limit
  --no-self-check  power on ready to work, skipping the self-check
  --quiet          do not log key presses on standard error
  -h, --help       show this text and exit
  -v, --version    show the version and exit

It runs until Ctrl-C, SIGTERM or SIGHUP, or until the process that started it ends.
)";

// Defaults match those the help text promises. An empty Script means the simulated machine
// supplies the records, and a Seed without a value makes main draw a random one, so 0 stays usable
// as an explicit seed.
struct ToolOptions
{
    std::string Link = "pourvex-machine.tty";
    double Rate = 10;
    std::string Script;
    bool Loop = false;
    std::optional<uint32_t> Seed;
    int32_t Noise = 1;
    bool SelfCheck = true;
    bool Quiet = false;
};

// Exit status 1 stands for a failure while setting up, 2 (UsageError) for a bad command line. It
// leaves through std::exit, so main's cleanup at the end does not run.
[[noreturn]] void Fail(const std::string& message)
{
    std::cerr << ProgramName << ": " << message << "\n";
    std::exit(1);
}

[[noreturn]] void UsageError(const std::string& message)
{
    std::cerr << ProgramName << ": " << message << "\nTry '" << ProgramName << " --help'.\n";
    std::exit(2);
}

// Reads errno when called, so call it before anything else that may overwrite errno.
std::string SystemError(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// Parses through double, which holds each 32-bit integer exactly, so one function serves the rate,
// the seed and the noise. For an integer T a fraction is refused: "2.5" differs from its floor, 2,
// while "1e3" passes as 1000. A refused value ends the program through UsageError.
template <typename T> T ParseNumber(const std::string& option, const std::string& text, T min, T max)
{
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old value would
    // look like a failure.
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // The empty text needs its own test, since strtod then leaves end on the terminating zero as
    // if all had been read. NaN needs isfinite, because both range comparisons are false for it.
    if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(value) || value < double(min) ||
        value > double(max) || (std::is_integral_v<T> && value != std::floor(value)))
        UsageError(option + " wants a number from " + std::to_string(min) + " to " + std::to_string(max) +
                   ", not '" + text + "'");
    return static_cast<T>(value);
}

// Takes a long option's value either inline or as the next argument, so "--rate=5" and "--rate 5"
// mean the same. Arguments are handled from left to right: a repeated option overrides the earlier
// one, and help or version exits as soon as it is reached.
ToolOptions ParseOptions(int argc, char* argv[])
{
    ToolOptions options;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> inlineValue;
        // Splits at the first "=" only, so "--link=a=b" gives the name "--link" and the value
        // "a=b".
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name.resize(eq);
        }
        // Moves i past the argument it consumes, so a branch must call it once at most. The next
        // argument is taken whatever it looks like, even if it begins with "--".
        auto value = [&]() -> std::string {
            if (inlineValue)
                return *inlineValue;
            if (i + 1 >= args.size())
                UsageError(name + " needs a value");
            return args[++i];
        };
        auto noValue = [&] {
            if (inlineValue)
                UsageError(name + " takes no value");
        };
        if (name == "--help" || name == "-h") {
            noValue();
            std::cout << Usage;
            std::exit(0);
        } else if (name == "--version" || name == "-v") {
            noValue();
            std::cout << ProgramName << " " << POURVEX_VERSION << "\n";
            std::exit(0);
        } else if (name == "--link") {
            options.Link = value();
            if (options.Link.empty())
                UsageError("--link needs a path");
        } else if (name == "--rate") {
            options.Rate = ParseNumber<double>(name, value(), 0, 10000);
        } else if (name == "--script") {
            options.Script = value();
        } else if (name == "--loop") {
            noValue();
            options.Loop = true;
        } else if (name == "--seed") {
            options.Seed = ParseNumber<uint32_t>(name, value(), 0, UINT32_MAX);
        } else if (name == "--noise") {
            options.Noise = ParseNumber<int32_t>(name, value(), 0, 1000);
        } else if (name == "--no-self-check") {
            noValue();
            options.SelfCheck = false;
        } else if (name == "--quiet") {
            noValue();
            options.Quiet = true;
        } else {
            UsageError("unknown option '" + args[i] + "'");
        }
    }
    // Checked after the last argument, so --loop may come before or after --script.
    if (options.Loop && options.Script.empty())
        UsageError("--loop goes with --script");
    return options;
}

// Reads the whole script up front, so an unreadable file ends the program before a terminal or
// link exists. Every line gets CR LF whatever ending it had, a last line without LF is kept too,
// and an empty line becomes a bare CR LF.
std::vector<std::string> ReadScript(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        Fail(SystemError("cannot read script " + path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line + "\r\n");
    }
    return lines;
}

// Points the link at the device through a temporary name and a rename, so that a reader never
// finds the link missing or half made.
void PlaceLink(const std::string& link, const std::string& device)
{
    // The process id keeps two simulators that want the same link from sharing a temporary name.
    // It is only a suffix, so both names lie in the same directory, where rename can replace one
    // with the other in a single step.
    const std::string temporary = link + ".tmp" + std::to_string(getpid());
    // symlink refuses a name that exists, and an earlier process with the same id may have left
    // one. Usually there is nothing to remove, so the result is ignored.
    unlink(temporary.c_str());
    if (symlink(device.c_str(), temporary.c_str()) != 0)
        Fail(SystemError("cannot create link " + temporary));
    if (rename(temporary.c_str(), link.c_str()) != 0) {
        // Built before the unlink, which could overwrite the errno that rename left.
        const std::string message = SystemError("cannot place link " + link);
        unlink(temporary.c_str());
        Fail(message);
    }
}

// Removes the link only while it still points at our device: another simulator may have taken it.
void RemoveLink(const std::string& link, const std::string& device)
{
    char target[PATH_MAX];
    const ssize_t n = readlink(link.c_str(), target, sizeof target);
    // readlink adds no terminating zero, so the string is built from the returned length. On
    // failure n is negative and the link is left alone.
    if (n >= 0 && std::string(target, static_cast<size_t>(n)) == device)
        unlink(link.c_str());
}

// Bytes written to the terminal that nobody has read yet.
int UnreadBytes(int slave)
{
    int count = 0;
    // A failed query counts as nothing unread, so lineBusy then judges by the size of the new
    // record alone.
    return ioctl(slave, TIOCINQ, &count) == 0 ? count : 0;
}

} // namespace

int main(int argc, char* argv[])
{
    const ToolOptions options = ParseOptions(argc, argv);
    const std::vector<std::string> script =
        options.Script.empty() ? std::vector<std::string>{} : ReadScript(options.Script);

    // End with the parent: the death signal arrives as SIGTERM, which the loop below handles like
    // Ctrl-C. The parent check closes the gap before prctl and covers a parent that is a thread.
    const pid_t parent = getppid();
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    // Blocked signals stay pending until the loop reads them from signalFd, instead of killing the
    // process with its link still in place. This has to come before prctl, so that the parent's
    // death signal is caught in the same way.
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    // Without this, a closed pipe on standard output or standard error would kill the process at
    // its next message, and the link would be left behind.
    signal(SIGPIPE, SIG_IGN);
    const int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signalFd < 0)
        Fail(SystemError("signalfd"));
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Nothing has been created yet, so there is nothing to clean up.
    if (getppid() != parent)
        return 0;

    int master = -1;
    int slave = -1;
    char name[PATH_MAX] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
        Fail(SystemError("openpty"));
    // Raw at once: otherwise records written before a logger opens the port are echoed back and
    // their CR turned into LF.
    termios mode{};
    tcgetattr(slave, &mode);
    cfmakeraw(&mode); // 8 data bits, no parity, no flow control: the machine's framing
    static_assert(MachineProtocol::LineBaud == 115200 && MachineProtocol::LineDataBits == 8 &&
                      MachineProtocol::LineParity == 'N' && !MachineProtocol::LineSoftwareFlow,
                  "the terminal settings here are those of the machine's line");
    cfsetspeed(&mode, B115200);
    tcsetattr(slave, TCSANOW, &mode);
    // The slave stays open here for the whole run, so the master never reads EIO while no logger
    // holds the port, and a logger can open and close it as often as it likes.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    const std::string device = name;

    // The link is placed before the path is printed, so whoever waits for that first line can use
    // either at once. std::endl flushes, which matters when standard output is a pipe.
    PlaceLink(options.Link, device);
    std::cout << device << std::endl;

    const uint32_t seed = options.Seed ? *options.Seed : std::random_device{}();
    MachineModel::Options modelOptions;
    modelOptions.Seed = seed;
    modelOptions.NoiseAmplitude = options.Noise;
    modelOptions.SelfCheck = options.SelfCheck;
    // Noise 0 asks for an exact machine, so it switches off the variation of the fills as well as
    // the noise of the reading.
    modelOptions.ExactFills = options.Noise == 0;
    MachineModel machine(modelOptions);

    std::cerr << ProgramName << ": " << device << " (link " << options.Link << "), ";
    if (options.Rate > 0)
        std::cerr << options.Rate << " records per second, ";
    else
        std::cerr << "as fast as the line takes them, ";
    if (script.empty())
        std::cerr << "seed " << seed << "\n";
    else
        std::cerr << script.size() << " script lines" << (options.Loop ? ", looping" : "") << "\n";

    using Clock = std::chrono::steady_clock;
    const bool paced = options.Rate > 0;
    // At 10 records per second the period is 100 ms. Rate 0 has no period, and the condition also
    // keeps it out of the division.
    const auto period =
        paced ? std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / options.Rate))
              : Clock::duration::zero();
    // The moment up to which the model has been advanced. nextDue starts at the same moment, so
    // the first record is due at once.
    auto lastTick = Clock::now();
    auto nextDue = lastTick;
    size_t scriptLine = 0;
    std::string unsent; // the rest of a record the line did not take at once
    uint64_t sent = 0;
    uint64_t dropped = 0;

    auto advanceMachine = [&] {
        // Whole milliseconds only; the remainder waits for the next tick.
        const auto now = Clock::now();
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastTick);
        // Moves by what was passed on, not to now: after 2.7 ms the model gets 2 ms and 0.7 ms
        // stays due. Setting it to now would lose a fraction at each call and make the machine's
        // clock run slow.
        lastTick += elapsed;
        machine.Tick(elapsed);
    };
    // Not a plain query: with --loop it also rewinds to the first line. It therefore has to be
    // called before script[scriptLine] is used.
    auto scriptAtEnd = [&] {
        if (scriptLine >= script.size() && options.Loop)
            scriptLine = 0;
        return scriptLine >= script.size();
    };
    // The master is non-blocking, so a full line makes write fail instead of stalling the loop.
    // What is left stays in unsent, and the main loop starts no new record until it is gone, so
    // records cannot mix.
    auto writeUnsent = [&] {
        while (!unsent.empty()) {
            const ssize_t n = write(master, unsent.data(), unsent.size());
            if (n <= 0)
                return;
            unsent.erase(0, static_cast<size_t>(n));
        }
    };
    // At a fixed rate, no more than half a second of records (at least two, at most 2 KiB) may wait
    // unread; the cap stays within what the terminal's reading side buffers, where TIOCINQ sees it.
    auto lineBusy = [&](size_t recordSize) {
        // With records of 100 bytes, rate 10 allows max(2, 5) * 100 = 500 bytes, so the sixth
        // unread record is refused. Rate 1 allows two records, and rate 1000 would allow 50000
        // bytes but is cut to 2048.
        const double waiting = std::max(2.0, options.Rate / 2) * double(recordSize);
        return UnreadBytes(slave) + recordSize > std::min(waiting, 2048.0);
    };

    bool scriptFinished = false;
    int exitCode = 0;
    for (;;) {
        // Looked at on every turn, and ppoll waits a second at most, so the loss of the parent is
        // noticed even if no signal comes.
        if (getppid() != parent)
            break;
        const bool haveMore = !scriptFinished;
        pollfd fds[2] = {{master, POLLIN, 0}, {signalFd, POLLIN, 0}};
        // POLLOUT is requested only when there is something to write. An idle line is nearly
        // always writable, so asking for it at other times would make ppoll return at once and the
        // loop spin.
        if (!unsent.empty() || (!paced && haveMore))
            fds[0].events |= POLLOUT;
        // Wake up at least once a second to look at the parent.
        auto wait = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1));
        // nextDue may already have passed, and ppoll rejects a negative timeout, hence the lower
        // bound of zero.
        if (paced && haveMore)
            wait = std::min(wait, std::max(Clock::duration::zero(), nextDue - Clock::now()));
        const auto waitNs = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
        timespec timeout{static_cast<time_t>(waitNs / 1000000000), static_cast<long>(waitNs % 1000000000)};
        // An interrupted wait falls through harmlessly: fds is rebuilt on each turn with revents
        // at 0, so the checks below see no event.
        if (ppoll(fds, 2, &timeout, nullptr) < 0 && errno != EINTR) {
            std::cerr << ProgramName << ": " << SystemError("poll") << "\n";
            exitCode = 1;
            break;
        }
        // Tested before the terminal, so a stream of key bytes cannot delay stopping. The break
        // leads to the cleanup after the loop.
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo info{};
            if (read(signalFd, &info, sizeof info) > 0 && !options.Quiet)
                std::cerr << ProgramName << ": " << strsignal(static_cast<int>(info.ssi_signo))
                          << ", stopping\n";
            break;
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char keys[256];
            const ssize_t n = read(master, keys, sizeof keys);
            // EAGAIN and EINTR only mean that there is nothing to read now. n is then negative and
            // the key loop below runs zero times.
            const bool broken =
                n < 0 ? errno != EAGAIN && errno != EINTR : n == 0 && (fds[0].revents & POLLHUP);
            if (broken) {
                // Not expected while we hold the slave; stop rather than spin on it.
                std::cerr << ProgramName << ": " << SystemError("reading the terminal") << "\n";
                exitCode = 1;
                break;
            }
            for (ssize_t i = 0; i < n; ++i) {
                const char key = keys[i];
                // Relies on the key bytes being consecutive, '1' to '4'.
                const bool known = key >= MachineProtocol::KeyStart && key <= MachineProtocol::KeySetLong;
                if (script.empty() && known) {
                    // Brings the model up to the present first, so the key acts on the machine as
                    // it is now and not as it was at the last record, which at rate 0.5 may be two
                    // seconds old.
                    advanceMachine();
                    machine.Press(key);
                }
                if (options.Quiet)
                    continue;
                if (!known) {
                    // The cast keeps a byte above 0x7f from being sign-extended, so 0xff prints as
                    // 0xff and not as 0xffffffff.
                    std::fprintf(stderr, "%s: ignored byte 0x%02x\n", ProgramName,
                                 static_cast<unsigned char>(key));
                } else if (!script.empty()) {
                    std::cerr << ProgramName << ": key " << key << " (" << MachineMenu::KeyName(key) << ")\n";
                } else {
                    // Read after Press, so the log shows the state the key led to.
                    const auto& s = machine.State();
                    std::cerr << ProgramName << ": key " << key << " (" << MachineMenu::KeyName(key)
                              << "): entry " << s.MenuItem << " " << MachineMenu::EntryText(s.MenuItem)
                              << ", screen " << s.ScreenId << " (" << MachineMenu::ScreenName(s.ScreenId)
                              << "), run " << s.RunState << ", fill status " << s.FillStatus << "\n";
                }
            }
        }

        writeUnsent();
        if (scriptFinished || !unsent.empty())
            continue;
        if (paced) {
            const auto now = Clock::now();
            // The loop also wakes for keys and for leftover bytes, which must not bring the next
            // record forward.
            if (now < nextDue)
                continue;
            // Keep the beat, but never send a burst to catch up after a stall.
            nextDue += period;
            // With a period of 100 ms, a turn that is 30 ms late still aims at the old beat, 70 ms
            // ahead. After a stall of a second the beat starts afresh, 100 ms from now.
            if (nextDue < now)
                nextDue = now + period;
        } else if (!(fds[0].revents & POLLOUT)) {
            continue;
        }
        if (!script.empty()) {
            if (scriptAtEnd()) {
                scriptFinished = true;
                continue;
            }
            // A script line is never lost: while nobody reads, the script waits.
            if (paced && lineBusy(script[scriptLine].size()))
                continue;
            // The index moves only here, after lineBusy has agreed, so a line that had to wait is
            // tried again at the next beat.
            unsent = script[scriptLine++];
        } else {
            // The model moves on before the line is checked, so the machine keeps running while
            // its records are dropped.
            advanceMachine();
            std::string record = machine.Record();
            if (paced && lineBusy(record.size())) {
                ++dropped;
                continue;
            }
            unsent = std::move(record);
        }
        writeUnsent();
        // Counts a record once its sending has begun, even if part of it still waits in unsent.
        ++sent;
    }

    // Done while the terminal is still open: once it is closed, the system may give the same
    // device path to another program, and the link would lead there.
    RemoveLink(options.Link, device);
    close(master);
    close(slave);
    if (!options.Quiet)
        std::cerr << ProgramName << ": " << sent << " records sent, " << dropped << " dropped\n";
    return exitCode;
}
