// SPDX-License-Identifier: Apache-2.0
//
// leptonica_clean IN OUT: the calls a Leptonica user writes for the default steps of
// `qimg clean` on a scanned page, as one process per page for the cleanup corpus: a gray or
// colour page made 1 bit (Otsu over the page), specks of at most 3 x 3 pixels removed
// (8-connected), whatever touches the page's edge removed (the scanner border), then the skew
// measured (pixFindSkew) and, when Leptonica is confident (3.0 or more) and the angle is 0.1
// degree or more, the page turned back by sampling with white brought in. Writes OUT in the
// format its name implies (G4 for a 1-bit .tif) and prints "angle A conf C rotated R".
// leptonica_clean --skew IN: only measures, over +-20 degrees (pixFindSkewSweepAndSearch),
// and prints "angle A conf C": the corpus's independent check of the skew left on a page.
#include <leptonica/allheaders.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

struct Owned {
    PIX* p = nullptr;
    explicit Owned(PIX* pix) : p(pix) {}
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() { pixDestroy(&p); }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: leptonica_clean IN OUT | leptonica_clean --skew IN\n");
        return 2;
    }
    setLeptDebugOK(0);
    setMsgSeverity(L_SEVERITY_WARNING);
    const bool measureOnly = std::strcmp(argv[1], "--skew") == 0;
    Owned page(pixRead(argv[measureOnly ? 2 : 1]));
    if (!page.p) return 1;
    if (measureOnly) {
        Owned binary(pixConvertTo1(page.p, 128));
        l_float32 angle = 0, conf = 0;
        if (!binary.p || pixFindSkewSweepAndSearch(binary.p, &angle, &conf, 4, 2, 20.0f, 0.5f, 0.01f) != 0) return 1;
        std::printf("angle %.3f conf %.2f\n", angle, conf);
        return 0;
    }
    Owned binary(nullptr);
    if (pixGetDepth(page.p) == 1) {
        binary.p = pixClone(page.p);
    } else {
        Owned gray(pixConvertTo8(page.p, 0));
        if (!gray.p) return 1;
        const int w = static_cast<int>(pixGetWidth(gray.p)), h = static_cast<int>(pixGetHeight(gray.p));
        if (pixOtsuAdaptiveThreshold(gray.p, w, h, 0, 0, 0.0f, nullptr, &binary.p) != 0) return 1;
    }
    Owned specks(pixSelectBySize(binary.p, 3, 3, 8, L_SELECT_IF_BOTH, L_SELECT_IF_LTE, nullptr));
    if (!specks.p) return 1;
    pixSubtract(binary.p, binary.p, specks.p);
    Owned inside(pixRemoveBorderConnComps(binary.p, 8));
    if (!inside.p) return 1;
    l_float32 angle = 0, conf = 0;
    pixFindSkew(inside.p, &angle, &conf);
    const bool rotate = conf >= 3.0f && std::fabs(angle) >= 0.1f;
    Owned out(rotate ? pixRotate(inside.p, angle * 3.14159265f / 180.0f, L_ROTATE_SAMPLING, L_BRING_IN_WHITE, 0, 0)
                   : pixClone(inside.p));
    if (!out.p || pixWriteImpliedFormat(argv[2], out.p, 0, 0) != 0) return 1;
    std::printf("angle %.3f conf %.2f rotated %d\n", angle, conf, rotate ? 1 : 0);
    return 0;
}
