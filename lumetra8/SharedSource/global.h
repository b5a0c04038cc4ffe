#pragma once
// The shared helpers every part of the program uses: one include for all of them.

#include "AtomicFile.h"
#include "Base64.h"
#include "ClockTicks.h"
#include "DateTimeValue.h"
#include "DebugLog.h"
#include "FileNames.h"
#include "Hash.h"
#include "MergeGroups.h"
#include "NumberText.h"
#include "PixelMath.h"
#include "ReflectanceStandard.h"
#include "TextHelpers.h"
#include "UserMessages.h"
#include "Windows1252.h"
#include "ospTypes.h"
