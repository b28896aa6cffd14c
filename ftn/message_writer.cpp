#include "ftn/message_writer.h"

// Placeholder until the stored message writer is built: delivers nothing.
bool SendSectionAsMessage(const Text255&, const Text255&, const Text255&, const Text255&,
                          const Text255&, const Text255&, const Text255&, const Text255&,
                          const Text255&)
{
    return false;
}
