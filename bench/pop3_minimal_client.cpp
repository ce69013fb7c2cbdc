// The least a client can do for one sweep, as the benchmarks' floor: plain
// blocking sockets, no parsing beyond finding the dot line. The same commands
// in the same order as a sweep with nothing configured: USER, PASS, STAT,
// TOP n 0 for every message up to 9999 with a 1 ms pause after each, DELE for
// the headers that hold the marker, QUIT (its reply read when DELE went out).
// Prints the seconds from connect to the end of QUIT and the DELE count.
//   pop3_minimal_client HOST PORT USER PASS MARKER
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

int fd = -1;
std::string buffer;

[[noreturn]] void Die(const std::string& why)
{
    std::fprintf(stderr, "pop3_minimal_client: %s\n", why.c_str());
    std::exit(1);
}

void Send(const std::string& line)
{
    const std::string out = line + "\r\n";
    if (write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size()))
        Die("write failed");
}

std::string Line()
{
    for (;;) {
        const std::size_t end = buffer.find("\r\n");
        if (end != std::string::npos) {
            std::string line = buffer.substr(0, end);
            buffer.erase(0, end + 2);
            return line;
        }
        char chunk[65536];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0)
            Die("connection closed");
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

std::string Ok(const std::string& command)
{
    if (!command.empty())
        Send(command);
    std::string reply = Line();
    if (reply.rfind("+OK", 0) != 0)
        Die(command + ": " + reply);
    return reply;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 6)
        Die("usage: HOST PORT USER PASS MARKER");
    const std::string marker = argv[5];
    const auto start = std::chrono::steady_clock::now();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
    inet_pton(AF_INET, argv[1], &address.sin_addr);
    fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        Die("cannot connect");
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Ok("");
    Ok(std::string("USER ") + argv[3]);
    Ok(std::string("PASS ") + argv[4]);
    const int count = std::atoi(Ok("STAT").c_str() + 4);
    std::vector<int> chosen;
    for (int n = 1; n <= std::min(count, 9999); ++n) {
        Ok("TOP " + std::to_string(n) + " 0");
        bool marked = false;
        for (std::string line = Line(); line != "."; line = Line())
            marked = marked || line.find(marker) != std::string::npos;
        if (marked)
            chosen.push_back(n);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int n : chosen)
        Ok("DELE " + std::to_string(n));
    if (chosen.empty())
        Send("QUIT");
    else
        Ok("QUIT");
    close(fd);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.6f %zu\n", seconds, chosen.size());
}
