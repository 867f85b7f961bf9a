/* JSON strings for file names, which may hold any byte but '\0'. */
#include <stdio.h>

#include "tool.h"

/* The length of the well-formed UTF-8 sequence at `s`, 0 when there is none. */
static int Utf8Length(const unsigned char *s)
{
    int length;
    unsigned char low = 0x80, high = 0xBF;
    if (s[0] >= 0xC2 && s[0] <= 0xDF)
        length = 2;
    else if (s[0] >= 0xE0 && s[0] <= 0xEF) {
        length = 3;
        if (s[0] == 0xE0)
            low = 0xA0;
        if (s[0] == 0xED) /* no UTF-16 surrogates */
            high = 0x9F;
    } else if (s[0] >= 0xF0 && s[0] <= 0xF4) {
        length = 4;
        if (s[0] == 0xF0)
            low = 0x90;
        if (s[0] == 0xF4)
            high = 0x8F;
    } else
        return 0;
    if (s[1] < low || s[1] > high)
        return 0;
    for (int i = 2; i < length; i++)
        if (s[i] < 0x80 || s[i] > 0xBF)
            return 0;
    return length;
}

/* Quotes, backslashes and control characters are escaped; well-formed UTF-8
 * passes as it is, and a byte that is not part of it is written as the
 * character of its Latin-1 reading (\u00XX), so the output is always text. */
void JsonString(FILE *to, const char *text)
{
    const unsigned char *s = (const unsigned char *)text;
    fputc('"', to);
    while (*s != '\0') {
        int length = *s >= 0x80 ? Utf8Length(s) : 1;
        if (*s == '"' || *s == '\\')
            fprintf(to, "\\%c", *s);
        else if (*s == '\n')
            fputs("\\n", to);
        else if (*s == '\t')
            fputs("\\t", to);
        else if (*s == '\r')
            fputs("\\r", to);
        else if (*s < 0x20 || *s == 0x7F || length == 0)
            fprintf(to, "\\u%04x", *s);
        else {
            fwrite(s, 1, (size_t)length, to);
            s += length;
            continue;
        }
        s++;
    }
    fputc('"', to);
}
