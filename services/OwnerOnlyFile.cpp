#include "services/OwnerOnlyFile.h"

bool createOwnerOnlyFile(QFile& file)
{
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kOwnerOnlyFile);
}
