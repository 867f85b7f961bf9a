/*
 * Builds the fuzzer's starting files in memory: the small images from the tests, followed by JPEGs
 * compressed here from variations of one default fixture.
 */
#include "ApiFixtures.h"

#include "JpegFixtures.h"

namespace zelfuzz {

namespace {

std::vector<zeltest::NamedImage> Jpegs()
{
    using jpegtest::Fixture;
    Fixture baseline;
    Fixture progressive;
    progressive.progressive = true;
    Fixture restarts;
    restarts.restartRows = 1;
    restarts.hSampling = 1;
    Fixture gray;
    gray.input = JCS_GRAYSCALE;
    gray.components = 1;
    gray.stored = JCS_GRAYSCALE;
    Fixture cmyk;
    cmyk.input = JCS_CMYK;
    cmyk.components = 4;
    cmyk.stored = JCS_CMYK;
    // Keeps the CMYK input and its four components; only the stored colour space and the
    // progressive mode differ.
    Fixture ycck = cmyk;
    ycck.stored = JCS_YCCK;
    ycck.progressive = true;

    // The baseline picture again, with orientation 6 added to the compressed file.
    std::vector<uint8_t> oriented = jpegtest::WithOrientation(jpegtest::Compress(baseline), true, 6);
    return {
        {"jpeg-baseline.jpg", jpegtest::Compress(baseline)},
        {"jpeg-progressive.jpg", jpegtest::Compress(progressive)},
        {"jpeg-restarts.jpg", jpegtest::Compress(restarts)},
        {"jpeg-gray.jpg", jpegtest::Compress(gray)},
        {"jpeg-cmyk.jpg", jpegtest::Compress(cmyk)},
        {"jpeg-ycck-progressive.jpg", jpegtest::Compress(ycck)},
        {"jpeg-oriented.jpg", oriented},
    };
}

} // namespace

// The list is built on the first call and kept until exit, so the reference stays valid and later
// calls cost nothing.
const std::vector<zeltest::NamedImage> &ApiFixtures()
{
    static const std::vector<zeltest::NamedImage> files = [] {
        std::vector<zeltest::NamedImage> all = zeltest::AllSmallImages();
        for (zeltest::NamedImage &jpeg : Jpegs())
            all.push_back(std::move(jpeg));
        return all;
    }();
    return files;
}

} // namespace zelfuzz
