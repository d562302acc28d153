/*
 * Translates between errno values and the ResultCode numbers, and gives each code its message
 * text. ResultFromErrno maps several errno values onto one code, while ErrnoOf maps back to a
 * single representative errno. A round trip is therefore not exact: ENFILE comes back as EMFILE.
 * PlatformMessage prefers the strerror text of that errno and falls back to ResultMessage for
 * codes that have none.
 */
#include "platform/result_codes.h"

#include <cerrno>
#include <cstring>

namespace selvane {

ResultCode ResultFromErrno(int err, bool writing) {
  switch (err) {
    case 0: return kSuccess;
    case ENOENT: return kFileNotFound;
    case ENOTDIR: return kPathNotFound;
    case EMFILE:
    case ENFILE: return kTooManyOpenFiles;
    case EACCES:
    case EPERM: return kAccessDenied;
    case EBADF: return kInvalidHandle;
    case ENOMEM: return kNotEnoughMemory;
    case EROFS: return kWriteProtect;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM: return kNotReady;
    case ESPIPE: return kSeekError;
    // EIO is the only listed errno whose code depends on direction: 29 for a write, 30 for a read.
    case EIO: return writing ? kWriteFault : kReadFault;
    case ETXTBSY: return kSharingViolation;
    case EOPNOTSUPP: return kNotSupported;
    case EINVAL:
    case EFBIG:
    // Sizes and offsets out of range are reported as a bad parameter, the same code as a request
    // outside the data.
    case EOVERFLOW: return kInvalidParameter;
    case ENOSPC:
    case EDQUOT: return kDiskFull;
    case EBUSY: return kBusy;
    case EEXIST: return kAlreadyExists;
    case ENAMETOOLONG: return kFilenameTooLong;
    case EISDIR: return kDirectoryName;
    case ELOOP: return kCantResolveFilename;
    // Any errno not listed still yields a failure, never kSuccess, chosen by direction as for EIO.
    default: return writing ? kWriteFault : kReadFault;
  }
}

// Reads errno when called, so it must come straight after the failing call, before anything that
// may change errno.
ResultCode LastResult(bool writing) { return ResultFromErrno(errno, writing); }

std::string ResultMessage(ResultCode code) {
  switch (code) {
    case kSuccess: return "The operation completed successfully.";
    case kInvalidFunction: return "Incorrect function.";
    case kFileNotFound: return "The system cannot find the file specified.";
    case kPathNotFound: return "The system cannot find the path specified.";
    case kTooManyOpenFiles: return "The system cannot open the file: too many files are open.";
    case kAccessDenied: return "Access is denied.";
    case kInvalidHandle: return "The handle is invalid.";
    case kNotEnoughMemory: return "Not enough memory resources are available to process this command.";
    case kWriteProtect: return "The media is write protected.";
    case kNotReady: return "The device is not ready.";
    case kSeekError: return "The drive cannot locate a specific area or track on the disk.";
    case kWriteFault: return "The system cannot write to the specified device.";
    case kReadFault: return "The system cannot read from the specified device.";
    case kSharingViolation: return "The process cannot access the file because it is being used by another process.";
    case kHandleEof: return "Reached the end of the file.";
    case kNotSupported: return "The request is not supported.";
    case kFileExists: return "The file exists.";
    case kInvalidParameter: return "The parameter is incorrect.";
    case kDiskFull: return "There is not enough space on the disk.";
    case kBusy: return "The requested resource is in use.";
    case kAlreadyExists: return "Cannot create a file when that file already exists.";
    case kFilenameTooLong: return "The filename or extension is too long.";
    case kDirectoryName: return "The directory name is invalid.";
    case kCantResolveFilename: return "The name of the file cannot be resolved by the system.";
    case kUnrecognizedVolume: return "The volume does not contain a recognized file system.";
    case kIoDevice: return "The request could not be performed because of an I/O device error.";
    case kScanStopCode: return "The operation was cancelled.";
    // A code with no text here, such as 9, gives "Unknown error 9.".
    default: return "Unknown error " + std::to_string(code) + ".";
  }
}

namespace {

// The errno a result code stands for; 0 when none does.
int ErrnoOf(ResultCode code) {
  switch (code) {
    case kFileNotFound: return ENOENT;
    case kPathNotFound: return ENOTDIR;
    case kTooManyOpenFiles: return EMFILE;
    case kAccessDenied: return EACCES;
    case kInvalidHandle: return EBADF;
    case kNotEnoughMemory: return ENOMEM;
    case kWriteProtect: return EROFS;
    // kNotReady comes from ENXIO, ENODEV or ENOMEDIUM but maps back only to ENOMEDIUM.
    case kNotReady: return ENOMEDIUM;
    case kSeekError: return ESPIPE;
    case kWriteFault:
    case kReadFault:
    // These three codes share one strerror text in PlatformMessage.
    case kIoDevice: return EIO;
    case kSharingViolation: return ETXTBSY;
    case kNotSupported: return EOPNOTSUPP;
    case kInvalidParameter: return EINVAL;
    case kDiskFull: return ENOSPC;
    case kBusy: return EBUSY;
    case kFileExists:
    case kAlreadyExists: return EEXIST;
    case kFilenameTooLong: return ENAMETOOLONG;
    case kDirectoryName: return EISDIR;
    case kCantResolveFilename: return ELOOP;
    // kSuccess, kInvalidFunction, kHandleEof, kUnrecognizedVolume, kScanStopCode and unknown codes
    // have no errno, so PlatformMessage uses ResultMessage for them.
    default: return 0;
  }
}

}  // namespace

std::string PlatformMessage(ResultCode code) {
  if (const int err = ErrnoOf(code); err != 0) return std::strerror(err);
  std::string text = ResultMessage(code);
  // Only one trailing full stop is dropped: kHandleEof gives "Reached the end of the file" and
  // code 9 gives "Unknown error 9".
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

}  // namespace selvane
