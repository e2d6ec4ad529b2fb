// Under libFuzzer: one QCoreApplication for the whole run, for targets whose parsers use Qt objects.

#include <QCoreApplication>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication application(*argc, *argv);
    return 0;
}
