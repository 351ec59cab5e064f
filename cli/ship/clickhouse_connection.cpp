/*
 * Checks the user and the password before it builds the HTTP client, then puts both into the
 * header list that goes with requests; a client that cannot be made ends as a usage Failure.
 */
#include "ship/clickhouse_connection.h"

#include <exception>

#include "model/logs.h"
#include "ship/ship.h"

namespace vqlog::cli {
namespace {

bool HasControl(const std::string& text) {
  for (char c : text) {
    // Without the cast, a UTF-8 byte such as 0xC3 would be -61 where char is signed, and count as
    // a control character.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

ClickHouseConnection ConnectClickHouse(const ShipUrl& url, const std::string& ca_file,
                                       const std::string& user, const std::string& password_file) {
  ClickHouseConnection connection;
  if (HasControl(user)) throw Failure(kExitUsage, "--user: no control characters");
  connection.password = PasswordFrom(password_file);
  if (HasControl(connection.password)) {
    throw Failure(kExitUsage, "the password has a control character");
  }
  HttpTarget target;
  target.https = url.https;
  target.host = url.host;
  target.port = url.port;
  target.ca_file = ca_file;
  try {
    connection.client = MakeHttpClient(target);
  } catch (const std::exception& error) {
    throw Failure(kExitUsage, error.what());
  }
  connection.headers.emplace_back("X-ClickHouse-User", user.empty() ? "default" : user);
  // With no password the key header is left out, not sent empty.
  if (!connection.password.empty()) {
    connection.headers.emplace_back("X-ClickHouse-Key", connection.password);
  }
  return connection;
}

}  // namespace vqlog::cli
