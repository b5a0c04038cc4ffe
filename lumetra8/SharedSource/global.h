#pragma once
// The shared helpers every part of the program uses: one include for all of them.

#include "atomicfile/AtomicFile.h"
#include "SharedSource/Base64.h"
#include "SharedSource/ClockTicks.h"
#include "SharedSource/DateTimeValue.h"
#include "SharedSource/DebugLog.h"
#include "SharedSource/FileNames.h"
#include "SharedSource/Hash.h"
#include "SharedSource/MergeGroups.h"
#include "SharedSource/NumberText.h"
#include "SharedSource/PixelMath.h"
#include "SharedSource/ReflectanceStandard.h"
#include "SharedSource/TextHelpers.h"
#include "SharedSource/UserMessages.h"
#include "SharedSource/Windows1252.h"
#include "SharedSource/OptionsRecord.h"
