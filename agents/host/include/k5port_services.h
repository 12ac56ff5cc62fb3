// The agent services of the K5 VM: its port library and thread library.
#pragma once

#include "agent_services.h"
#include "k5port.h"

AgentServices k5PortServices(K5PortLibrary* portLibrary);
