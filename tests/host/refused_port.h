// A loopback port that refuses every connection while the object lives: bound, never listening. For
// tests of a back end or directory that is down, without a race for a freed port.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

class CRefusedPort {
 public:
  CRefusedPort() {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      m_port = ntohs(addr.sin_port);
  }
  ~CRefusedPort() {
    if (m_fd >= 0) close(m_fd);
  }
  CRefusedPort(const CRefusedPort&) = delete;
  CRefusedPort& operator=(const CRefusedPort&) = delete;

  uint16_t Port() const { return m_port; }  // 0 when no port could be had
  std::string Authority() const { return "127.0.0.1:" + std::to_string(m_port); }

 private:
  int m_fd = -1;
  uint16_t m_port = 0;
};
