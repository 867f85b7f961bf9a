/* zelimage unwrap: the image embedded in a KVB container, byte for byte. */
#include <stdio.h>

#include "tool.h"

/* Checks for a KVB container, finds where its image starts from the header, and copies everything
   from there to the end of the input unchanged. */
int Unwrap(int argc, char **argv)
{
    if (argc >= 1 && IsHelp(argv[0])) {
        printf("usage: %s unwrap IN.kvb OUT\nWrites the image embedded in a KVB container, byte for byte.\n",
               program);
        return 0;
    }
    if (argc != 2)
        return BadOption("unwrap", "needs IN.kvb and OUT");
    Endpoint in, out;
    if (OpenInput(&in, argv[0]) != 0)
        return 1;
    uint8_t header[20];
    int status = 0;
    if (zelGetImageType(&in.stream) != zelImageTypeKvb ||
        in.stream.read(in.stream.user, header, sizeof header) != sizeof header) {
        return CloseEndpoint(&in, Fail(in.path, "not a KVB container"));
    }
    /* The image's offset is a little-endian number in header bytes 16 to 19: 20 00 00 00 means
       byte 32. Offsets 1 to 19 would fall inside the header and are refused; 0 means no seek, so
       copying carries on from where the header read stopped. */
    uint32_t offset = Le32(header + 16);
    if (offset != 0 && offset < 20)
        return CloseEndpoint(&in, Fail(in.path, "damaged container header"));
    if (offset != 0)
        in.stream.seek(in.stream.user, (int32_t)offset, zelSeekSet);
    if (OpenOutput(&out, argv[1]) != 0)
        return CloseEndpoint(&in, 1);
    uint8_t chunk[65536];
    uint64_t n;
    /* A read of 0 bytes ends the copy, as does a short write through status. */
    while (status == 0 && (n = in.stream.read(in.stream.user, chunk, sizeof chunk)) > 0)
        if (out.stream.write(out.stream.user, chunk, n) != n)
            status = Fail(out.path, "cannot write");
    status = CloseEndpoint(&out, status);
    return CloseEndpoint(&in, status);
}
