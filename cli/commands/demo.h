// The demo session: what a remote-support host writes during one session.
#ifndef DEVEZIVA_CLI_DEMO_H_
#define DEVEZIVA_CLI_DEMO_H_

#include <string>

#include "model/logs.h"

namespace vqlog::cli {

// Records a whole support session with a new GUID through the library: the
// start with its six texts, a consultation, a system block, a chat, two file
// transfers, history and debug lines, and the finish. Returns the GUID.
std::string RecordDemoSession(Logs& logs);

}  // namespace vqlog::cli

#endif  // DEVEZIVA_CLI_DEMO_H_
