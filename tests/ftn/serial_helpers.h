// Serials made one at a time and stored at once, as the tests of the serial
// store take them: the stage makes them ahead of their messages and stores
// them a batch at a time.
#pragma once

#include "common/text255.h"
#include "ftn/ftn_module.h"
#include "ftn/serial_store.h"

namespace ftn {

// The next serial for the counter value, stored in the run file before it
// is returned; a failed store stays for SerialStoreFailure and every later
// store.
inline common::Text255 MakeMsgIdSerialFor(SerialStore& serials, uint8_t counter)
{
    uint64_t made = 0;
    common::Text255 serial = serials.makeAhead(counter, made);
    serials.storeThrough(made);
    return serial;
}

// The same for the module's counter.
inline common::Text255 MakeMsgIdSerial(SerialStore& serials, const FtnModule& module)
{
    return MakeMsgIdSerialFor(serials, module.messageCounter);
}

// kOk while every store and sync of the run file in this run succeeded, else
// the code of the first that failed: a store of nothing new writes nothing
// and gives that code.
inline int SerialStoreFailure(SerialStore& serials) { return serials.storeThrough(0); }

}  // namespace ftn
