// What ship and vqlog --store set up alike to talk to one ClickHouse server:
// the platform's HTTP client for the URL, the password, and the header
// lines that carry the user and the password with every request.
#ifndef DEVEZIVA_CLI_SHIP_CLICKHOUSE_CONNECTION_H_
#define DEVEZIVA_CLI_SHIP_CLICKHOUSE_CONNECTION_H_

#include <memory>
#include <string>

#include "ship/http_client.h"
#include "ship/ship_text.h"

namespace vqlog::cli {

struct ClickHouseConnection {
  std::unique_ptr<HttpClient> client;
  std::string password;  // to be kept out of every text shown
  HttpHeaders headers;   // X-ClickHouse-User, X-ClickHouse-Key when there is a password
};

// Connects to url as user (empty: "default") with the password of
// password_file (else VQLOG_SHIP_PASSWORD, as PasswordFrom reads it),
// trusting ca_file's authorities for https. Throws Failure (usage) for a
// password file that cannot be read, a user or password with a control
// character (each goes into a header line, where a line break would add a
// header of its own), or a CA file that the platform has no use for.
ClickHouseConnection ConnectClickHouse(const ShipUrl& url, const std::string& ca_file,
                                       const std::string& user, const std::string& password_file);

}  // namespace vqlog::cli

#endif  // DEVEZIVA_CLI_SHIP_CLICKHOUSE_CONNECTION_H_
