/*
 * Maps errno values to fixed Chinese texts in one switch and keeps no state; the #ifdef cases
 * exist only where the platform defines the code.
 */
#include "core/os_error.hpp"

#include <cerrno>
#include <cstring>

namespace kivo::core {

std::string os_error_text(int error) {
  switch (error) {
    case ENOSPC:
      return "磁盘空间不足";
#ifdef EDQUOT
    case EDQUOT:
      return "超出磁盘配额";
#endif
    case EROFS:
      return "文件系统是只读的";
    case EACCES:
      return "权限不足";
    case EPERM:
      return "不允许的操作";
    case ENOENT:
      return "文件或文件夹不存在";
    case EEXIST:
      return "文件已存在";
    case EISDIR:
      return "这是一个文件夹";
    case ENOTDIR:
      return "路径中有一项不是文件夹";
    case ENOTEMPTY:
      return "文件夹不是空的";
    case ENAMETOOLONG:
      return "文件名太长";
    // The per-process and the system-wide limit on open files share one text.
    case EMFILE:
    case ENFILE:
      return "打开的文件太多";
    case EBUSY:
      return "文件正被占用";
    case EIO:
      return "输入输出错误";
    case EXDEV:
      return "不能跨磁盘移动文件";
    case ELOOP:
      return "符号链接层数太多";
    case EFBIG:
      return "文件太大";
    case ENOMEM:
      return "内存不足";
#ifdef ETXTBSY
    case ETXTBSY:
      return "文件正被程序使用";
#endif
    default:
      // Copied into the returned string at once, since strerror may reuse its buffer.
      return std::strerror(error);
  }
}

}  // namespace kivo::core
