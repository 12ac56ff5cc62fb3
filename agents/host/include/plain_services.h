// The agent services of a plain Linux process, for agents running in a VM that offers none
// of its own (OpenJDK through the JVMTI host).
#pragma once

#include "agent_services.h"

AgentServices plainServices();
