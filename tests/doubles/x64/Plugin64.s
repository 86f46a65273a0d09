# A 64-bit DLL that exports the plug-in entry, as a user who picked the 64-bit build of a
# plug-in would put beside the program. Only its headers matter: a 32-bit process cannot load
# it, so neither function ever runs.
    .text
    .globl winampDSPGetHeader2
winampDSPGetHeader2:
    xorl %eax, %eax
    ret

    .globl DllMainCRTStartup
DllMainCRTStartup:
    movl $1, %eax
    ret

    .section .drectve
    .ascii " -export:winampDSPGetHeader2"
