// What the tests that run real ClickHouse servers (tools/clickhouse-test-server)
// share: a free loopback port, a query over HTTP, and the wait for a server
// that makes sure the one answering is the test's own.
#ifndef DEVEZIVA_TESTS_CLI_CLICKHOUSE_TEST_SERVER_H_
#define DEVEZIVA_TESTS_CLI_CLICKHOUSE_TEST_SERVER_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"

namespace vqlog::test::cli {

// A loopback port that nothing listens on now, below the range from which
// the system takes the local ports of outgoing connections (32768 and up
// here): a server stopped and started again on its ports must find them
// free, which an ephemeral port, taken by any connection meanwhile, is not.
inline int FreePort() {
  static std::mt19937 random(std::random_device{}());
  for (;;) {
    int port = std::uniform_int_distribution<int>(20000, 32000)(random);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (free) return port;
  }
}

// The answer to sql from the server on http_port, as text (empty when none
// came), 64-bit numbers of JSON unquoted.
inline std::string ClickHouseQuery(int http_port, const std::string& sql,
                                   const std::string& password = "") {
  std::vector<std::string> command = {"/usr/bin/curl", "-s", "--data-binary", sql};
  if (!password.empty()) {
    command.insert(command.end(), {"-H", "X-ClickHouse-User: default", "-H",
                                   "X-ClickHouse-Key: " + password});
  }
  command.push_back("http://127.0.0.1:" + std::to_string(http_port) +
                    "/?output_format_json_quote_64bit_integers=0");
  return Run(command).out;
}

// Waits up to a minute for the server started with its data in folder to
// answer on http_port. False when none does, or when the one that answers
// keeps its data elsewhere: another test's server on a port taken meanwhile.
inline bool WaitForClickHouse(int http_port, const std::string& folder,
                              const std::string& password = "") {
  const std::string mine = folder + "/data/";
  for (int wait = 0; wait < 600; ++wait) {
    std::string path = ClickHouseQuery(
        http_port, "SELECT data_path FROM system.databases WHERE name = 'default'", password);
    if (!path.empty()) return path.rfind(mine, 0) == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace vqlog::test::cli

#endif  // DEVEZIVA_TESTS_CLI_CLICKHOUSE_TEST_SERVER_H_
