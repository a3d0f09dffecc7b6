// The kernel facilities the code above uses, each in its own header.
#pragma once

#include "platform/Clock.h"
#include "platform/Errors.h"
#include "platform/Event.h"
#include "platform/FileAttributes.h"
#include "platform/Waits.h"
#include "platform/WinTypes.h"
