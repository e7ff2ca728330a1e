// A small stand-in for the control unit the hub supervises. Modes:
//   sleep                 runs until killed
//   exit K                exits at once with code K
//   healthy PORT          answers GET /health on 127.0.0.1:PORT with 200
//   fail-after N PORT     answers 200 to the first N requests, then 500
// Each start writes one line with its folder on standard output and one on standard error.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

int serve(int port, long good_answers) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0) {
    std::perror("fake vscu cannot listen");
    return 3;
  }
  for (long answered = 0;; ++answered) {
    const int connection = ::accept(listener, nullptr, nullptr);
    if (connection < 0) continue;
    char request[2048];
    (void)::read(connection, request, sizeof request);
    const bool good = good_answers < 0 || answered < good_answers;
    const std::string answer = good ? "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"
                                    : "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)::write(connection, answer.data(), answer.size());
    ::close(connection);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = std::filesystem::current_path().string();
  std::printf("fake vscu started in %s\n", folder.c_str());
  std::fflush(stdout);
  std::fprintf(stderr, "fake vscu error stream in %s\n", folder.c_str());
  const std::string mode = argc > 1 ? argv[1] : "sleep";
  if (mode == "exit" && argc > 2) return std::atoi(argv[2]);
  if (mode == "healthy" && argc > 2) return serve(std::atoi(argv[2]), -1);
  if (mode == "fail-after" && argc > 3) return serve(std::atoi(argv[3]), std::atol(argv[2]));
  for (;;) ::pause();
}
