#include "ops/linkcause.h"

#include <algorithm>

#include "link/transport.h"

namespace orbis {

namespace {

std::string n(long v) { return std::to_string(v); }

bool overNetwork(const Settings& s) { return isRemotePortName(s.portName()); }
bool overModem(const Settings& s) { return !overNetwork(s) && !s.Phone.empty(); }

// "k из n ответов": n the replies of the whole operation.
std::string ofReplies(int k, const LinkTally& t) { return n(k) + " из " + n(std::max(k, t.replies)) + " ответов"; }

// "увеличьте Tb (сейчас 120 мс) в «Настройке»." or the network's wait.
std::string raiseWait(const Settings& s, uint32_t tb) {
  return overNetwork(s) || overModem(s)
             ? "увеличьте «Ожидание ответа» (сейчас " + n(s.NetReply) + " мс) в «Настройке»."
             : "увеличьте Tb (сейчас " + n(tb) + " мс) в «Настройке».";
}

std::string waitAdvice(const Settings& s, uint32_t tb) { return "У" + raiseWait(s, tb).substr(std::string("у").size()); }

// How late the latest late reply came, ms; 0 when not known or within the wait.
int64_t lateness(const LinkFailure& f, const LinkTally& t) {
  const int64_t latest = std::max(f.latestByMs, t.latestByMs);
  return latest > f.firstByteMs ? latest : 0;
}

// "0,9 с": seconds with tenths, cut, not rounded.
std::string seconds(int64_t ms) { return n(long(ms / 1000)) + "," + n(long(ms % 1000 / 100)) + " с"; }

// Replies later than the link waits for on a cable: how late, against the
// wait Tb gives, and the Tb whose wait has room for a quarter more than the
// latest, in tens of ms, up to its largest.
std::string cableLateLines(const LinkFailure& f, const LinkTally& t, uint32_t tb) {
  // A lateness within the wait tells nothing of what to set.
  const int64_t latest = lateness(f, t);
  std::string text = "Причина: прибор отвечает с опозданием (" + ofReplies(std::max(f.late, t.late), t) +
                     " пришли после ожидания";
  if (latest <= 0) return text + ").\r" + "Увеличьте Tb (сейчас " + n(tb) + " мс) в «Настройке».";
  text += ", до " + n(long(latest)) + " мс после запроса при ожидании первого байта " + n(long(f.firstByteMs)) + " мс).\r";
  // The wait before each byte is ((Tb div 5) + 1) * 7 ms.
  const int64_t room = (latest * 5 + 3) / 4;
  const int64_t steps = (room + 6) / 7;
  const int64_t wanted = (std::max<int64_t>(steps - 1, 0) * 5 + 9) / 10 * 10;
  if (wanted > int64_t{kTbRange.max})
    return text + "Увеличьте Tb (сейчас " + n(tb) + " мс) в «Настройке» до " + n(long(kTbRange.max)) +
           " мс, наибольшего значения; если ответы опаздывают и тогда, проверьте прибор.";
  if (wanted <= int64_t{tb}) return text + "Увеличьте Tb (сейчас " + n(tb) + " мс) в «Настройке».";
  return text + "Увеличьте Tb (сейчас " + n(tb) + " мс) в «Настройке» хотя бы до " + n(long(wanted)) + " мс.";
}

// Behind a network or a modem: how late against NetReply, and the NetReply
// with room for the lateness seen and half a second more, in whole half seconds.
std::string remoteLateLine(const LinkFailure& f, const LinkTally& t, const Settings& s) {
  const int64_t wait = f.firstByteMs > 0 ? f.firstByteMs : int64_t{s.NetReply};
  const int64_t latest = lateness(f, t);
  const std::string counted = ofReplies(std::max(f.late, t.late), t);
  if (latest <= 0)
    return "Причина: ответы прибора приходят с опозданием (" + counted + "), позже, чем программа ждёт первый байт ответа (" +
           seconds(wait) + "). Увеличьте время ожидания ответа (NetReply) в настройках связи.";
  const int64_t enough = (latest + 500 + 499) / 500 * 500;
  return "Причина: ответы прибора приходят с опозданием до " + seconds(latest) + " (" + counted +
         "), а программа ждёт первый байт ответа " + seconds(wait) +
         ". Увеличьте время ожидания ответа (NetReply) в настройках связи хотя бы до " + n(long(enough)) + " мс.";
}

}  // namespace

std::string failureCauseLines(const LinkFailure& f, const LinkTally& t, const Settings& s, uint32_t tb) {
  using C = LinkFailure::Cause;
  const bool network = overNetwork(s), modem = overModem(s);
  const std::string speed = "скорость обмена (сейчас " + n(s.baudRate()) + " бит/с)";
  switch (f.cause) {
    case C::NoAnswer:
      if (modem)
        return "Причина: модем прибора на связи, но прибор не ответил ни на одну попытку: связь могла пропасть "
               "без сообщения NO CARRIER. Повторите звонок; если это повторится, проверьте прибор и его модем.";
      if (network)
        return "Причина: соединение с преобразователем есть, но прибор не ответил ни на одну попытку. Проверьте "
               "линию от преобразователя к прибору, скорость порта преобразователя и питание прибора.";
      return "Причина: прибор не ответил ни на один из " + n(std::max(f.attempts, f.silent)) + " запросов.\r" +
             "Проверьте кабель, " + speed + ", сетевой адрес и питание прибора.";
    case C::BadChecksum:
      return "Причина: ошибка контрольной суммы в " + ofReplies(std::max(f.badChecksum, t.badChecksum), t) + ".\r" +
             "Помехи на линии или неверная " + speed + ": проверьте кабель, его экран и скорость; можно увеличить N.";
    case C::Late:
      return network || modem ? remoteLateLine(f, t, s) : cableLateLines(f, t, tb);
    case C::NotInStep:
      return "Причина: опоздавший ответ нельзя было отличить от ответа на новый запрос.\r" + waitAdvice(s, tb);
    case C::WrongLength:
      return "Причина: ответы не той длины, что ждёт программа (" + ofReplies(std::max(f.wrongLength, t.wrongLength), t) +
             ").\r" + "Ответы приходят дважды или отвечает другой прибор: проверьте, что на линии один прибор с этим адресом.";
    case C::BadFrame:
      return "Причина: ответы обрываются или искажены (" + ofReplies(std::max(f.badFrame, t.badFrame), t) + ").\r" +
             "Плохой контакт или помехи: проверьте кабель и разъёмы; можно увеличить N.";
    case C::LineBusy:
      if (network || modem)
        return std::string("Причина: ") + (modem ? "через модем" : "от преобразователя") +
               " идёт непрерывный поток байтов, а не ответы прибора: на линии другое устройство, или " +
               (modem ? "модем прибора подключён не к тому порту." : "преобразователь настроен не на тот порт.");
      return std::string("Причина: на линии нет пауз, байты идут непрерывно: передаёт другое устройство.\r") +
             "Отключите его от линии; если других устройств на линии нет, " + raiseWait(s, tb);
    case C::None:
    case C::SharedPort:
    case C::PortGone: break;
  }
  return {};
}

std::string readOnlyTypeLine(const std::string& typeText) {
  std::string shown = typeText;
  while (!shown.empty() && static_cast<unsigned char>(shown.back()) <= ' ') shown.pop_back();
  while (!shown.empty() && static_cast<unsigned char>(shown.front()) <= ' ') shown.erase(shown.begin());
  return "Причина: прибор «" + shown + "» программа читает, но не записывает.\r" +
         "Его конфигурацию можно прочитать и сохранить в файл; записать её в этот прибор программа не может.";
}

}  // namespace orbis
