#include "ftn/packet_writer.h"

// Placeholder until the packet writer is built: delivers nothing.
bool SendSectionAsPacket(const Text255&, const Text255&, const Text255&, const Text255&,
                         const Text255&, const Text255&, const Text255&, const Text255&,
                         const Text255&, const Text255&)
{
    return false;
}
