// The payload resources (ZIPs and the bill of materials, bundled by rcc) carried in
// the program file itself.
#include <QResource>

#include "setup/Resources.h"

asm(".section .rodata\n"
    ".balign 16\n"
    ".globl velostra_payloads_rcc\n"
    ".hidden velostra_payloads_rcc\n"
    ".type velostra_payloads_rcc, @object\n"
    "velostra_payloads_rcc:\n"
    ".incbin \"" VELOSTRA_PAYLOADS_RCC "\"\n"
    ".byte 0\n"
    ".previous\n");
extern "C" __attribute__((visibility("hidden"))) const unsigned char velostra_payloads_rcc[];

bool RegisterInstallerPayloads()
{
    static const bool registered = QResource::registerResource(velostra_payloads_rcc);
    return registered;
}
