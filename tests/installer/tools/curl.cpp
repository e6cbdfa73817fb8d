// Test-only stand-in for curl.exe, which Wine lacks: "curl -s URL" with an
// http://127.0.0.1:PORT/PATH address. Exit code 0 when any HTTP answer comes
// back (whatever its status), 7 when the connection is refused.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  std::string url;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "http://", 7) == 0) url = argv[i] + 7;
  if (url.empty()) return 2;
  std::string hostport = url.substr(0, url.find('/'));
  std::string path = url.find('/') == std::string::npos ? "/" : url.substr(url.find('/'));
  std::string host = hostport.substr(0, hostport.find(':'));
  int port = hostport.find(':') == std::string::npos ? 80 : std::atoi(hostport.c_str() + hostport.find(':') + 1);

  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 2;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<u_short>(port));
  inet_pton(AF_INET, host.c_str(), &a.sin_addr);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 7;
  std::string req = "GET " + path + " HTTP/1.1\r\nHost: " + hostport + "\r\nConnection: close\r\n\r\n";
  send(s, req.data(), static_cast<int>(req.size()), 0);
  char buf[16];
  int n = recv(s, buf, sizeof buf, 0);
  closesocket(s);
  return n >= 5 && std::strncmp(buf, "HTTP/", 5) == 0 ? 0 : 52;
}
