// The serial-port seam over the Win32 communications API, used on Windows.
// Blocking calls on a handle opened without overlapped I/O: the link's own
// timing decides every wait, as it does on Linux, except that the rest of a
// begun frame is waited for in the driver (see read).
#include "link/winserialport.h"

#include <windows.h>
// After windows.h, which it needs.
#include <timeapi.h>

#include <algorithm>

namespace orbis {

namespace {

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(std::max(n, 0)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring out(size_t(std::max(n, 0)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n);
  return out;
}

// The system's words for an error code, in the user's language, without the
// line break Windows ends them with.
std::string systemText(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.'))
    text.pop_back();
  if (text.empty()) return "error " + std::to_string(code);
  return utf8(text);
}

// A read or write that fails with one of these means the device went away
// (a USB adapter pulled out) rather than a passing fault.
bool meansGone(DWORD code) {
  return code == ERROR_ACCESS_DENIED || code == ERROR_BAD_COMMAND || code == ERROR_DEVICE_REMOVED ||
         code == ERROR_DEVICE_NOT_CONNECTED || code == ERROR_FILE_NOT_FOUND || code == ERROR_GEN_FAILURE ||
         code == ERROR_INVALID_HANDLE;
}

}  // namespace

std::wstring WinSerialPort::devicePath(const std::string& device) {
  // COM1 to COM9 also open by their bare names; from COM10 on only the
  // device namespace works, and it works for all of them.
  if (device.rfind("\\\\.\\", 0) == 0) return wide(device);
  return L"\\\\.\\" + wide(device);
}

WinSerialPort::WinSerialPort() = default;

WinSerialPort::~WinSerialPort() { close(); }

bool WinSerialPort::open(const std::string& device, uint32_t baud) {
  close();
  m_problem = {};
  m_device = device;
  HANDLE h = CreateFileW(devicePath(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // A port another program holds answers "access denied": ports are opened
    // exclusively, and every user may open a free one.
    openFailed(code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND            ? PortProblem::Kind::Missing
               : code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION ? PortProblem::Kind::Busy
                                                                                : PortProblem::Kind::Other,
               code);
    return false;
  }
  m_handle = h;
  SetupComm(h, 4096, 4096);
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  bool ok = GetCommState(h, &dcb);
  if (ok) {
    dcb.BaudRate = baud;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fNull = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fAbortOnError = FALSE;
    // Converters powered from the port's control lines need DTR and RTS up.
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    ok = SetCommState(h, &dcb);
  }
  if (!ok) {
    const DWORD code = GetLastError();
    close();
    openFailed(PortProblem::Kind::Other, code);
    return false;
  }
  m_baud = baud;
  m_timeoutMs = MAXDWORD;
  if (!setReadTimeout(0, false)) {
    const DWORD code = GetLastError();
    close();
    openFailed(PortProblem::Kind::Other, code);
    return false;
  }
  purge();
  // The pauses the link and the operations make while the port is open (the
  // retry pause, the pause after each block written) are sleeps, which
  // Windows ends on a tick of its timer, 15.6 ms apart unless the program
  // asks for finer: a 40 ms pause would end anywhere from 31 to 47 ms, so
  // sometimes before the meter is ready. Asked for while the port is open.
  m_finerTimer = timeBeginPeriod(1) == TIMERR_NOERROR;
  // Windows 11 stops honouring it while the window is minimised or hidden,
  // unless the program opts out of that; a write may well run minimised.
  PROCESS_POWER_THROTTLING_STATE throttling{};
  throttling.Version = PROCESS_POWER_THROTTLING_CURRENT_VERSION;
  throttling.ControlMask = PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION;
  throttling.StateMask = 0;
  SetProcessInformation(GetCurrentProcess(), ProcessPowerThrottling, &throttling, sizeof throttling);
  return true;
}

void WinSerialPort::close() {
  if (!m_handle) return;
  CloseHandle(static_cast<HANDLE>(m_handle));
  m_handle = nullptr;
  m_restUntil = {};
  if (m_finerTimer) timeEndPeriod(1);
  m_finerTimer = false;
}

bool WinSerialPort::isOpen() const { return m_handle != nullptr; }

void WinSerialPort::purge() {
  if (!m_handle) return;
  // A frame allowed for and not read is no longer waited for.
  m_restUntil = {};
  PurgeComm(static_cast<HANDLE>(m_handle), PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
  DWORD errors = 0;
  ClearCommError(static_cast<HANDLE>(m_handle), &errors, nullptr);
}

void WinSerialPort::openFailed(PortProblem::Kind kind, DWORD code) {
  m_problem.kind = kind;
  m_problem.device = m_device;
  m_problem.systemText = systemText(code);
}

void WinSerialPort::failed(DWORD code) {
  if (m_problem.kind != PortProblem::Kind::None) return;
  m_problem.device = m_device;
  m_problem.systemText = systemText(code);
  m_problem.kind = meansGone(code) ? PortProblem::Kind::Missing : PortProblem::Kind::Other;
}

bool WinSerialPort::setReadTimeout(DWORD ms, bool whole) {
  if (ms == m_timeoutMs && whole == m_wholeRead) return true;
  // MAXDWORD, MAXDWORD, n: a read returns at once with what is there, else
  // with the first byte to come, else empty after n ms. MAXDWORD, 0, 0: at
  // once, with what is there or nothing. g, 0, n (n > 0): when all the bytes
  // asked for are in, else with what came once the line has been quiet for
  // g ms after a byte (three byte times, at least 2 ms: a frame cut short
  // ends there, not at the bound) or after n ms. Writes get a generous total
  // time.
  COMMTIMEOUTS t{};
  t.ReadIntervalTimeout = !whole ? MAXDWORD : std::max<DWORD>(2, m_baud ? (30'000 + m_baud - 1) / m_baud : 0);
  t.ReadTotalTimeoutMultiplier = ms && !whole ? MAXDWORD : 0;
  t.ReadTotalTimeoutConstant = ms;
  t.WriteTotalTimeoutMultiplier = m_baud ? std::max<DWORD>(1, 2 * 10'000 / m_baud) : 0;
  t.WriteTotalTimeoutConstant = 1000;
  if (!SetCommTimeouts(static_cast<HANDLE>(m_handle), &t)) return false;
  m_timeoutMs = ms;
  m_wholeRead = whole;
  return true;
}

size_t WinSerialPort::write(const uint8_t* data, size_t count) {
  if (!m_handle || count == 0) return 0;
  HANDLE h = static_cast<HANDLE>(m_handle);
  size_t done = 0;
  while (done < count) {
    DWORD written = 0;
    const DWORD chunk = DWORD(std::min<size_t>(count - done, 1u << 20));
    if (!WriteFile(h, data + done, chunk, &written, nullptr)) {
      failed(GetLastError());
      return 0;
    }
    if (written == 0) return 0;  // the write time-out passed with the line stuck
    done += written;
  }
  // Until the driver has sent every byte: the pauses of the exchange count
  // from the end of the frame on the line, not from the end of this call.
  if (!FlushFileBuffers(h)) {
    failed(GetLastError());
    return 0;
  }
  return count;
}

SerialPort::ReadResult WinSerialPort::read(uint8_t* data, size_t max, size_t& count, Clock::time_point deadline) {
  count = 0;
  if (!m_handle) return ReadResult::PortError;
  if (max == 0) return ReadResult::Timeout;
  HANDLE h = static_cast<HANDLE>(m_handle);
  const DWORD chunk = DWORD(std::min<size_t>(max, 1u << 20));
  // The rest of a begun frame (see readRest): the driver gives it back when
  // it is all in, without a wake-up for each byte and without a sleep, whose
  // end Windows rounds to its timer tick. The same read stops with what came
  // when the line falls quiet (a frame cut short, a converter's burst) or at
  // the bound.
  bool whole = m_restUntil != Clock::time_point{};
  const Clock::time_point restUntil = m_restUntil;
  m_restUntil = {};
  // A deadline already passed still has the driver asked once, without waiting.
  bool first = true;
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (whole) {
      left = std::min(left, std::chrono::ceil<std::chrono::milliseconds>(restUntil - Clock::now()).count());
      // 0, 0, 0 would wait for the bytes without end: from here on, as usual.
      if (left <= 0) {
        whole = false;
        continue;
      }
    }
    if (left <= 0 && !first) return ReadResult::Timeout;
    first = false;
    // Below MAXDWORD: MAXDWORD itself would mean a different mode.
    const DWORD ms = DWORD(std::clamp<long long>(left, 0, MAXDWORD - 1));
    if (!setReadTimeout(ms, whole)) {
      failed(GetLastError());
      return ReadResult::PortError;
    }
    DWORD got = 0;
    if (!ReadFile(h, data, chunk, &got, nullptr)) {
      const DWORD code = GetLastError();
      DWORD errors = 0;
      // A line error (framing, overrun) is cleared and reported as the bytes
      // it spoiled: the frame check rejects them.
      if (ClearCommError(h, &errors, nullptr) && errors != 0 && !meansGone(code)) continue;
      failed(code);
      return ReadResult::PortError;
    }
    if (got > 0) {
      count = got;
      return ReadResult::Bytes;
    }
    // Nothing of the rest by its bound: the first byte to come is waited for
    // until the deadline, as for any read.
    if (whole) {
      whole = false;
      continue;
    }
    if (ms == 0) return ReadResult::Timeout;
    // An empty read before the deadline (a driver rounding its timer) asks again.
  }
}

SerialPort::ReadResult WinSerialPort::readRest(uint8_t* data, size_t count, size_t& got, Clock::time_point deadline) {
  if (m_handle) m_restUntil = deadline;
  return read(data, count, got, deadline);
}

std::unique_ptr<SerialPort> makeWinSerialPort() { return std::make_unique<WinSerialPort>(); }

std::optional<bool> WinSerialPort::carrierDetect() const {
  DWORD status = 0;
  // A port whose driver cannot tell (wine's over a pseudo-terminal) refuses the call.
  if (!m_handle || !GetCommModemStatus(m_handle, &status)) return std::nullopt;
  return (status & MS_RLSD_ON) != 0;
}

}  // namespace orbis
