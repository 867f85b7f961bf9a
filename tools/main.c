/* zelimage: inspect, convert, wrap, unwrap, split and quantize images with
 * zelImage. A model host: it uses the public header and nothing else. */
#include <stdio.h>
#include <string.h>

#include "tool.h"

/* Hands the first argument to the matching command function and returns its result as the exit
   status. Version and help are answered at once. A missing or unknown command prints the usage to
   standard error and exits with 2, while requested help goes to standard output and exits with 0. */
static int Usage(FILE *to)
{
    fprintf(to,
            "usage: %s COMMAND [ARGS]\n"
            "  info [--json] FILE...     describe images\n"
            "  convert IN OUT [options]  convert to BMP, PNG, JPEG or raw, optionally in a KVB container\n"
            "  unwrap IN.kvb OUT         extract the image embedded in a KVB container\n"
            "  frames IN OUTDIR          write every composed frame of an animation as PNG\n"
            "  quantize IN.png OUT.png   reduce a PNG to an 8-bit palette\n"
            "  -h, --help                this text\n"
            "  --version                 print the version\n"
            "'%s COMMAND --help' describes a command.\n",
            program, program);
    return to == stderr ? 2 : 0;
}

int main(int argc, char **argv)
{
    if (argc < 2)
        return Usage(stderr);
    const char *command = argv[1];
    if (strcmp(command, "--version") == 0) {
        printf("%s %s\n", program, ZEL_VERSION_STRING);
        return 0;
    }
    if (IsHelp(command) || strcmp(command, "help") == 0)
        return Usage(stdout);
    /* This has to come before the commands, since they create the temporary files that the
       handlers remove. */
    RemoveNewFilesOnSignals();
    /* argc is at least 2 here, so the count cannot be negative; a command finds its own arguments
       from index 0. */
    if (strcmp(command, "info") == 0)
        return Info(argc - 2, argv + 2);
    if (strcmp(command, "convert") == 0)
        return ConvertCommand(argc - 2, argv + 2);
    if (strcmp(command, "unwrap") == 0)
        return Unwrap(argc - 2, argv + 2);
    if (strcmp(command, "frames") == 0)
        return Frames(argc - 2, argv + 2);
    if (strcmp(command, "quantize") == 0)
        return Quantize(argc - 2, argv + 2);
    fprintf(stderr, "%s: unknown command '%s'\n", program, command);
    return Usage(stderr);
}
