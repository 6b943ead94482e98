// Serves one Module over a pseudo-terminal or a loopback TCP port.
//
// One thread per server. It blocks in ppoll() on the line, a wake-up pipe
// and (TCP, while no client is connected) the listening socket, so it costs
// nothing while the line is quiet. Received bytes are timestamped as soon as
// they are read. Answer bytes wait in a queue, each with the moment it is due
// on the line: at 9600 baud a character takes 10 bits, about 1.0417 ms, and
// the due times follow an absolute schedule so that the pace does not drift.

#include "q4729sim/Simulator.h"

#include <arpa/inet.h>
#include <stdexcept>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <signal.h>
#include <thread>

namespace q4729sim {

namespace {

using Clock = std::chrono::steady_clock;

// At most this much answer is kept waiting for a reader that does not read.
constexpr std::size_t kMaxQueued = 64 * 1024;

thread_local std::string t_startError;

std::string errnoText(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool setNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Makes a text printable for the log: CR, LF and NUL become \r, \n, \0.
std::string visible(const std::string &bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else if (c < 32 || c >= 127) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else
            out += static_cast<char>(c);
    }
    return out;
}

} // namespace

struct Server::Impl {
    enum class Kind { Pty, Tcp };

    Kind kind = Kind::Pty;
    ServerOptions options;

    // Shared with the caller's thread, under `mutex`.
    mutable std::mutex mutex;
    std::condition_variable cv;
    Line module;
    Faults faults;
    std::vector<ReceivedByte> received;
    bool stopRequested = false;
    bool finished = false; // the serving thread has ended
    unsigned hangUpsRequested = 0;
    unsigned hangUpsDone = 0;

    // Fixed after start.
    std::string slaveName;
    std::string linkPath;
    uint16_t port = 0;
    Clock::time_point servingSince{}; // set when the serving thread starts
    int wakeRead = -1;
    int wakeWrite = -1;
    std::thread thread;

    // The serving thread's own.
    int lineFd = -1;   // pty master or the TCP client
    int slaveFd = -1;  // pty: held open so the master never sees a hang-up
    int listenFd = -1; // TCP
    int watchFd = -1;  // pty: inotify on the slave, to see clients come and go
    int clients = 0;   // pty: clients that hold the slave open
    struct OutByte {
        char byte;
        Clock::time_point due;
    };
    std::deque<OutByte> out;
    Clock::time_point lineFree{}; // when the line has sent all that is queued
    bool writeBlocked = false;
    std::string pendingLine;      // for the log

    ~Impl()
    {
        closeFd(lineFd);
        closeFd(slaveFd);
        closeFd(listenFd);
        closeFd(watchFd);
        closeFd(wakeRead);
        closeFd(wakeWrite);
    }

    void log(const std::string &text) const
    {
        if (options.log)
            options.log(text);
    }

    void wake() const
    {
        const char c = 1;
        ssize_t r;
        do
            r = ::write(wakeWrite, &c, 1);
        while (r < 0 && errno == EINTR);
    }

    Clock::duration charTime() const
    {
        if (!options.paced || options.baud <= 0)
            return Clock::duration::zero();
        // Ten bits a character: start bit, eight data bits, stop bit.
        return std::chrono::duration_cast<Clock::duration>(
            std::chrono::nanoseconds(10'000'000'000LL / options.baud));
    }

    // Puts a reply on the schedule. A character is due when its last bit has
    // gone out (with a trickle, its time after the byte before). After a
    // line's CR the line stays quiet pauseAfterEchoMs between the echo and
    // the rest of the answer, and pauseMs halfway through all of it.
    void enqueue(const Reply &reply, const Faults &f, bool endOfLine)
    {
        const std::string bytes = reply.bytes();
        if (bytes.empty())
            return;
        const Clock::time_point now = Clock::now();
        if (lineFree < now)
            lineFree = now;
        const Clock::duration step =
            f.trickleMs > 0 ? std::chrono::milliseconds(f.trickleMs) : charTime();
        const int pauseMs = endOfLine ? f.pauseMs : 0;
        const int afterEchoMs = endOfLine ? f.pauseAfterEchoMs : 0;
        const std::size_t half = bytes.size() / 2;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (afterEchoMs > 0 && i == reply.echo.size())
                lineFree += std::chrono::milliseconds(afterEchoMs);
            if (pauseMs > 0 && i == half && i > 0)
                lineFree += std::chrono::milliseconds(pauseMs);
            lineFree += step;
            if (out.size() < kMaxQueued)
                out.push_back({bytes[i], lineFree});
        }
    }

    void dropLine()
    {
        if (kind == Kind::Pty) {
            closeFd(watchFd);
            closeFd(lineFd);
            closeFd(slaveFd);
            log("line hung up");
        } else if (lineFd >= 0) {
            closeFd(lineFd);
            log("client disconnected");
        }
        out.clear();
        writeBlocked = false;
        pendingLine.clear();
        std::lock_guard<std::mutex> lock(mutex);
        module.resetLine();
    }

    // Handles bytes just read from the line.
    void onInput(const char *data, std::size_t n)
    {
        const Clock::time_point at = Clock::now();
        for (std::size_t i = 0; i < n; ++i) {
            Reply reply;
            Faults f;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (options.recordReceived)
                    received.push_back({data[i], at});
                f = faults;
                reply = module.reply(data[i], f);
                if (data[i] == '\r' && f.hangUpAfterCommand)
                    faults.hangUpAfterCommand = false; // once
            }
            if (data[i] != '\r') {
                if (options.log)
                    pendingLine += data[i];
                enqueue(reply, f, false);
                continue;
            }
            log("<- " + visible(pendingLine + '\r'));
            pendingLine.clear();
            if (f.hangUpAfterCommand) {
                // What was already on its way (the echo so far) still
                // arrives; the answer to this line never does.
                flushNow();
                dropLine();
                return;
            }
            log("-> " + visible(reply.bytes()));
            enqueue(reply, f, true);
        }
    }

    void readLine()
    {
        char buf[512];
        for (;;) {
            const ssize_t r = ::read(lineFd, buf, sizeof buf);
            if (r > 0) {
                onInput(buf, static_cast<std::size_t>(r));
                if (lineFd < 0 || r < static_cast<ssize_t>(sizeof buf))
                    return;
                continue;
            }
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            // End of file or error: the peer has gone.
            dropLine();
            return;
        }
    }

    void writeDue()
    {
        const Clock::time_point now = Clock::now();
        std::string chunk;
        for (const OutByte &b : out) {
            if (b.due > now)
                break;
            chunk += b.byte;
        }
        if (chunk.empty())
            return;
        ssize_t r;
        do {
            r = kind == Kind::Tcp ? ::send(lineFd, chunk.data(), chunk.size(), MSG_NOSIGNAL)
                                  : ::write(lineFd, chunk.data(), chunk.size());
        } while (r < 0 && errno == EINTR);
        if (r < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                writeBlocked = true;
                return;
            }
            dropLine();
            return;
        }
        out.erase(out.begin(), out.begin() + r);
        writeBlocked = static_cast<std::size_t>(r) < chunk.size();
    }

    // A pty client opened or closed the slave. When the last one has gone,
    // what was still on its way to it is dropped, as a real port loses what
    // arrives while it is closed, and a half-received line is forgotten.
    void readWatch()
    {
        alignas(inotify_event) char buf[4096];
        for (;;) {
            const ssize_t r = ::read(watchFd, buf, sizeof buf);
            if (r <= 0)
                return;
            for (char *p = buf; p < buf + r;) {
                const auto *e = reinterpret_cast<const inotify_event *>(p);
                if (e->mask & IN_OPEN) {
                    ++clients;
                    log("client opened the line");
                }
                if ((e->mask & IN_CLOSE) && clients > 0 && --clients == 0) {
                    out.clear();
                    writeBlocked = false;
                    pendingLine.clear();
                    ::tcflush(slaveFd, TCIFLUSH);
                    {
                        std::lock_guard<std::mutex> lock(mutex);
                        module.resetLine();
                    }
                    log("client closed the line");
                }
                p += sizeof(inotify_event) + e->len;
            }
        }
    }

    // Writes all that is queued at once, as far as the line takes it.
    void flushNow()
    {
        std::string chunk;
        for (const OutByte &b : out)
            chunk += b.byte;
        if (chunk.empty() || lineFd < 0)
            return;
        if (kind == Kind::Tcp)
            ::send(lineFd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        else if (::write(lineFd, chunk.data(), chunk.size()) < 0) {
            // the line is going away anyway
        }
        out.clear();
    }

    void acceptClient()
    {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        lineFd = fd;
        lineFree = Clock::time_point{};
        {
            std::lock_guard<std::mutex> lock(mutex);
            module.resetLine();
        }
        log("client connected");
    }

    void run()
    {
        for (;;) {
            bool stop;
            unsigned hangUps;
            int powerCycleMs;
            {
                std::lock_guard<std::mutex> lock(mutex);
                stop = stopRequested;
                hangUps = hangUpsRequested;
                powerCycleMs = faults.powerCycleAfterMs;
            }
            if (stop)
                return;
            if (powerCycleMs >= 0 &&
                Clock::now() >= servingSince + std::chrono::milliseconds(powerCycleMs)) {
                // Once. What is already on its way to the client still goes.
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    module.powerCycle();
                    faults.powerCycleAfterMs = -1;
                }
                powerCycleMs = -1;
                pendingLine.clear();
                log("power cycle: every module back to its power-on state");
            }
            if (hangUps != hangUpsDone) {
                dropLine();
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    hangUpsDone = hangUps;
                }
                cv.notify_all();
            }

            // The line comes before the watch: when the line is seen ready,
            // a client's open that came before its bytes is seen as well.
            pollfd fds[4];
            nfds_t n = 0;
            fds[n++] = {wakeRead, POLLIN, 0};
            int lineIndex = -1, listenIndex = -1, watchIndex = -1;
            if (lineFd >= 0) {
                lineIndex = static_cast<int>(n);
                fds[n++] = {lineFd, static_cast<short>(POLLIN | (writeBlocked ? POLLOUT : 0)), 0};
                if (watchFd >= 0) {
                    watchIndex = static_cast<int>(n);
                    fds[n++] = {watchFd, POLLIN, 0};
                }
            } else if (listenFd >= 0) {
                listenIndex = static_cast<int>(n);
                fds[n++] = {listenFd, POLLIN, 0};
            }

            // Wake for the next byte due, or for the power cycle.
            Clock::time_point wakeAt = Clock::time_point::max();
            if (lineFd >= 0 && !out.empty() && !writeBlocked)
                wakeAt = out.front().due;
            if (powerCycleMs >= 0)
                wakeAt = std::min(wakeAt, servingSince + std::chrono::milliseconds(powerCycleMs));
            timespec ts{};
            timespec *timeout = nullptr;
            if (wakeAt != Clock::time_point::max()) {
                const auto wait = wakeAt - Clock::now();
                if (wait > Clock::duration::zero()) {
                    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
                    ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
                    ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
                }
                timeout = &ts;
            }

            const int r = ::ppoll(fds, n, timeout, nullptr);
            if (r < 0 && errno != EINTR)
                return;

            if (r > 0 && (fds[0].revents & POLLIN)) {
                char buf[64];
                while (::read(wakeRead, buf, sizeof buf) > 0) {
                }
            }
            if (r > 0 && watchIndex >= 0 && (fds[watchIndex].revents & POLLIN))
                readWatch();
            if (r > 0 && lineIndex >= 0 && lineFd >= 0 && fds[lineIndex].revents) {
                const short ev = fds[lineIndex].revents;
                if (ev & POLLOUT)
                    writeBlocked = false;
                if (ev & (POLLIN | POLLHUP | POLLERR))
                    readLine();
            }
            if (r > 0 && listenIndex >= 0 && (fds[listenIndex].revents & POLLIN))
                acceptClient();
            if (lineFd >= 0 && !out.empty() && !writeBlocked)
                writeDue();
        }
    }

    void start()
    {
        servingSince = Clock::now();
        thread = std::thread([this] {
            run();
            {
                std::lock_guard<std::mutex> lock(mutex);
                finished = true;
            }
            cv.notify_all();
        });
    }

    bool makeWakePipe()
    {
        int p[2];
        if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) {
            t_startError = errnoText("pipe");
            return false;
        }
        wakeRead = p[0];
        wakeWrite = p[1];
        return true;
    }

    bool openPty()
    {
        lineFd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (lineFd < 0) {
            t_startError = errnoText("posix_openpt");
            return false;
        }
        if (::grantpt(lineFd) != 0 || ::unlockpt(lineFd) != 0) {
            t_startError = errnoText("grantpt/unlockpt");
            return false;
        }
        char name[128];
        if (::ptsname_r(lineFd, name, sizeof name) != 0) {
            t_startError = errnoText("ptsname");
            return false;
        }
        slaveName = name;
        // Raw, so the line discipline neither echoes nor translates: the
        // module does its own echo, and CR must stay CR.
        termios tio{};
        if (::tcgetattr(lineFd, &tio) == 0) {
            ::cfmakeraw(&tio);
            tio.c_cflag |= CLOCAL | CREAD;
            ::cfsetispeed(&tio, B9600);
            ::cfsetospeed(&tio, B9600);
            ::tcsetattr(lineFd, TCSANOW, &tio);
        }
        slaveFd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slaveFd < 0) {
            t_startError = errnoText(std::string("open ") + name);
            return false;
        }
        if (::tcgetattr(slaveFd, &tio) == 0) {
            ::cfmakeraw(&tio);
            tio.c_cflag |= CLOCAL | CREAD;
            ::tcsetattr(slaveFd, TCSANOW, &tio);
        }
        // Watched from now on, so our own open above does not count. Where
        // inotify is not to be had, clients simply go unnoticed.
        watchFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watchFd >= 0 && ::inotify_add_watch(watchFd, name, IN_OPEN | IN_CLOSE) < 0)
            closeFd(watchFd);
        return setNonBlocking(lineFd);
    }

    // Points linkPath at the slave. An existing symbolic link is replaced;
    // any other file of that name is left alone and the start fails.
    bool makeLink(const std::string &path)
    {
        struct stat st{};
        if (::lstat(path.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode)) {
                t_startError = path + ": exists and is not a symbolic link";
                return false;
            }
            if (::unlink(path.c_str()) != 0) {
                t_startError = errnoText("unlink " + path);
                return false;
            }
        }
        if (::symlink(slaveName.c_str(), path.c_str()) != 0) {
            t_startError = errnoText("symlink " + path);
            return false;
        }
        linkPath = path;
        return true;
    }

    // Removes the link if it still points at our slave.
    void removeLink()
    {
        if (linkPath.empty())
            return;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(linkPath.c_str(), target, sizeof target - 1);
        if (n >= 0) {
            target[n] = '\0';
            if (slaveName == target)
                ::unlink(linkPath.c_str());
        }
        linkPath.clear();
    }

    bool listenTcp(uint16_t wanted)
    {
        listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (listenFd < 0) {
            t_startError = errnoText("socket");
            return false;
        }
        const int one = 1;
        ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(wanted);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listenFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            t_startError = errnoText("bind 127.0.0.1:" + std::to_string(wanted));
            return false;
        }
        if (::listen(listenFd, 4) != 0) {
            t_startError = errnoText("listen");
            return false;
        }
        socklen_t len = sizeof addr;
        if (::getsockname(listenFd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
            t_startError = errnoText("getsockname");
            return false;
        }
        port = ntohs(addr.sin_port);
        return true;
    }
};

std::unique_ptr<Server> Server::startPty(const ServerOptions &options, const std::string &linkPath)
{
    t_startError.clear();
    auto impl = std::make_unique<Impl>();
    impl->kind = Impl::Kind::Pty;
    impl->options = options;
    impl->faults = options.faults;
    impl->module = Line(options.variant, options.modules);
    if (!impl->makeWakePipe() || !impl->openPty())
        return nullptr;
    if (!linkPath.empty() && !impl->makeLink(linkPath))
        return nullptr;
    impl->start();
    return std::unique_ptr<Server>(new Server(std::move(impl)));
}

std::unique_ptr<Server> Server::startTcp(const ServerOptions &options, uint16_t port)
{
    t_startError.clear();
    auto impl = std::make_unique<Impl>();
    impl->kind = Impl::Kind::Tcp;
    impl->options = options;
    impl->faults = options.faults;
    impl->module = Line(options.variant, options.modules);
    if (!impl->makeWakePipe() || !impl->listenTcp(port))
        return nullptr;
    impl->start();
    return std::unique_ptr<Server>(new Server(std::move(impl)));
}

std::string Server::startError() { return t_startError; }

Server::Server(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

Server::~Server()
{
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        m_impl->stopRequested = true;
    }
    m_impl->wake();
    if (m_impl->thread.joinable())
        m_impl->thread.join();
    m_impl->removeLink();
}

std::string Server::deviceName() const
{
    return m_impl->linkPath.empty() ? m_impl->slaveName : m_impl->linkPath;
}

std::string Server::slaveName() const { return m_impl->slaveName; }

uint16_t Server::port() const { return m_impl->port; }

std::vector<ReceivedByte> Server::received() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->received;
}

std::string Server::receivedText() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    std::string text;
    text.reserve(m_impl->received.size());
    for (const ReceivedByte &b : m_impl->received)
        text += b.byte;
    return text;
}

std::vector<std::string> Server::receivedLines() const
{
    const std::string text = receivedText();
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\r') {
            lines.push_back(line);
            line.clear();
        } else if (c == '\n' && line.empty()) {
            // the LF of a terminal's CR LF belongs to no line
        } else {
            line += c;
        }
    }
    return lines;
}

void Server::clearReceived()
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->received.clear();
}

void Server::setFaults(const Faults &faults)
{
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        m_impl->faults = faults;
    }
    m_impl->wake(); // a power cycle may now be due
}

Faults Server::faults() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->faults;
}

namespace {

// The module asked for, which must be on the line.
template <class M>
M &Existing(M *module)
{
    if (module == nullptr)
        throw std::out_of_range("q4729sim: no module at that address");
    return *module;
}

} // namespace

Channel Server::channel(int index) const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return Existing(m_impl->module.selected()).channel(index);
}

void Server::setChannel(int index, const Channel &channel)
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    Existing(m_impl->module.selected()).setChannel(index, channel);
}

int Server::moduleAddress() const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return Existing(m_impl->module.selected()).moduleAddress();
}

Channel Server::channelOf(int address, int index) const
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return Existing(m_impl->module.module(address)).channel(index);
}

void Server::setChannelOf(int address, int index, const Channel &channel)
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    Existing(m_impl->module.module(address)).setChannel(index, channel);
}

void Server::setVariant(Variant variant)
{
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->module.setVariant(variant);
}

void Server::hangUp()
{
    std::unique_lock<std::mutex> lock(m_impl->mutex);
    const unsigned ticket = ++m_impl->hangUpsRequested;
    lock.unlock();
    m_impl->wake();
    lock.lock();
    m_impl->cv.wait(lock, [&] {
        return m_impl->hangUpsDone >= ticket || m_impl->finished;
    });
}

} // namespace q4729sim
