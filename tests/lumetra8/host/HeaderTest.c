/* The public header compiles as C on its own and its records have their byte layouts. */
#include <stddef.h>
#include <stdio.h>

#include "lumetra_plugin.h"

/* Checks, as a plain C program whose exit code is the verdict, that the records of the plug-in
   interface keep their sizes and field offsets. A failed check prints its expression and raises a
   count instead of stopping, so one run shows every mismatch. The macro needs a variable named
   failures in scope. */
#define CHECK(expr)                           \
  do {                                        \
    if (!(expr)) {                            \
      fprintf(stderr, "failed: %s\n", #expr); \
      failures++;                             \
    }                                         \
  } while (0)

int main(void) {
  int failures = 0;
  LumetraSlotTable table = {0};
  CHECK(sizeof(TDeviceListEntry) == 83);
  CHECK(sizeof(TResultRecord) == 124);
  CHECK(offsetof(TResultRecord, m_Label) == 40);
  CHECK(offsetof(TResultRecord, m_Unit) == 105);
  CHECK(offsetof(TResultRecord, m_Key) == 116);
  CHECK(sizeof(LumetraMergeInfo) == 65);
  CHECK(sizeof(LumetraSpectrumFixedPart) == 4125);
  CHECK(offsetof(LumetraSpectrumRecord, abiVersion) == 4128);
  CHECK(offsetof(LumetraSpectrumRecord, DstrStatus) == 4132);
  CHECK(offsetof(LumetraSpectrumRecord, WhiteReflectance) == 4152);
  CHECK(sizeof(LumetraSpectrumRecord) == 4280);
  CHECK(sizeof(LumetraResultValue32) == 32);
  CHECK(sizeof(LumetraResultValue40) == 40);
  CHECK(sizeof(LumetraResultValue16) == 16);
  /* 28 slots of one pointer each: this size follows the platform's pointer width. */
  CHECK(sizeof(table) == 28 * sizeof(void*));
  CHECK(table.OSP_PushResult == NULL);
  CHECK(WM_PLUGIN_ANALOGOUT == 0x800D);
  return failures == 0 ? 0 : 1;
}
