// Linux files have no access lists to load: the services are never loaded.
#include "platform/platform.h"

namespace vqlog::platform {

AccessLists::AccessLists() = default;

AccessLists::~AccessLists() = default;

int32_t AccessLists::GrantEveryone(const char*) { return -1; }

}  // namespace vqlog::platform
