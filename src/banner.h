#ifndef BANNER_H
#define BANNER_H

// Start-up banner: 26 lines, each ended by CR LF, 1546 bytes in all.
static const char kStartupBanner[] =
    "                                                          \r\n"
    "  K     K    2222     9999      1     8888                \r\n"
    "  K    K    2    2   9    9    11    8    8               \r\n"
    "  K   K          2   9    9   1 1    8    8               \r\n"
    "  K  K          2     99999     1     8888                \r\n"
    "  K K          2          9     1    8    8               \r\n"
    "  KK  K       2           9     1    8    8               \r\n"
    "  K    K     2       9    9     1    8    8               \r\n"
    "  K     K   222222    9999    11111   8888                \r\n"
    "                                                          \r\n"
    "     H   H  EEEEE   AAA   DDDD    SSSS  EEEEE  TTTTT      \r\n"
    "     H   H  E      A   A  D   D  S      E        T        \r\n"
    "     HHHHH  EEEE   AAAAA  D   D   SSS   EEEE     T       \r\n"
    "     H   H  E      A   A  D   D      S  E        T       \r\n"
    "     H   H  EEEEE  A   A  DDDD   SSSS   EEEEE    T       \r\n"
    "                                                         \r\n"
    "   SSSS  EEEEE  RRRR   V   V  IIIII   CCCC  EEEEE        \r\n"
    "  S      E      R   R  V   V    I    C      E            \r\n"
    "   SSS   EEEE   RRRR   V   V    I    C      EEEE         \r\n"
    "      S  E      R  R    V V     I    C      E            \r\n"
    "  SSSS   EEEEE  R   R    V    IIIII   CCCC  EEEEE        \r\n"
    "                                                         \r\n"
    "  ----------------------------------------------------   \r\n"
    "  master k2918-BS / slave k2918-PU / unknown k2918-XX    \r\n"
    "  ----------------------------------------------------   \r\n"
    "                                                         \r\n";

#endif // BANNER_H
