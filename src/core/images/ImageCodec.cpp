#include "ImageCodec.h"

#include "foundation/Errors.h"
#include "foundation/Resources.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <dlfcn.h>
#include <mutex>

namespace korvel::imageCodec {

namespace {
std::mutex loading;
std::atomic<const ImageCodec *> loaded{nullptr};
QString chosenPath; // guarded by `loading`; empty for the default

KorvelError missing()
{
    return KorvelError(QStringLiteral("图片处理组件缺失，请使用完整客户端"));
}

const ImageCodec *load(const QString &path)
{
    // Local symbols: the module's copies of libvips' C++ helpers stay its own.
    // Never closed: images may be in use on other threads until the process ends.
    void *handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        qWarning("image module: %s", ::dlerror());
        return nullptr;
    }
    const auto entry = reinterpret_cast<KorvelImageCodecEntry>(::dlsym(handle, "korvel_image_codec"));
    const ImageCodec *codec = entry ? entry(ImageCodec::version) : nullptr;
    if (!codec) {
        qWarning("image module %s: no usable codec", qPrintable(path));
        ::dlclose(handle);
    }
    return codec;
}
} // namespace

QString defaultPath()
{
    return QDir::cleanPath(resources::executableDirectory() + QStringLiteral("/../lib/korvel-imaging.so"));
}

const ImageCodec &get()
{
    if (const ImageCodec *codec = loaded.load(std::memory_order_acquire))
        return *codec;
    const std::lock_guard<std::mutex> lock(loading);
    if (const ImageCodec *codec = loaded.load(std::memory_order_acquire))
        return *codec;
    const ImageCodec *codec = load(chosenPath.isEmpty() ? defaultPath() : chosenPath);
    if (!codec)
        throw missing();
    loaded.store(codec, std::memory_order_release);
    return *codec;
}

void useModuleAt(const QString &path)
{
    const std::lock_guard<std::mutex> lock(loading);
    chosenPath = path;
    loaded.store(nullptr, std::memory_order_release);
}

} // namespace korvel::imageCodec
