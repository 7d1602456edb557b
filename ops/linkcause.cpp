#include "ops/linkcause.h"

#include <algorithm>

namespace orbis {

namespace {

std::string n(long v) { return std::to_string(v); }

bool remote(const Settings& s) {
  const std::string port = s.portName();
  return !s.Phone.empty() || port.rfind("tcp://", 0) == 0 || port.rfind("rfc2217://", 0) == 0;
}

// "k из n ответов": n the replies that came at all.
std::string ofReplies(int k, const LinkFailure& f) {
  const int replies = std::max(k, f.attempts - f.silent);
  return n(k) + " из " + n(replies) + " ответов";
}

// "увеличьте Tb (сейчас 120 мс) в «Настройке»." or the network's wait.
std::string raiseWait(const Settings& s, uint32_t tb) {
  return remote(s) ? "увеличьте «Ожидание ответа» (сейчас " + n(s.NetReply) + " мс) в «Настройке»."
                   : "увеличьте Tb (сейчас " + n(tb) + " мс) в «Настройке».";
}

std::string waitAdvice(const Settings& s, uint32_t tb) { return "У" + raiseWait(s, tb).substr(std::string("у").size()); }

}  // namespace

std::string failureCauseLines(const LinkFailure& f, const Settings& s, uint32_t tb) {
  using C = LinkFailure::Cause;
  const std::string speed = "скорость обмена (сейчас " + n(s.baudRate()) + " бит/с)";
  switch (f.cause) {
    case C::NoAnswer:
      return "Причина: прибор не ответил ни на один из " + n(std::max(f.attempts, f.silent)) + " запросов.\r" +
             (remote(s) ? "Проверьте преобразователь или модем и их линию к прибору, " + speed +
                              ", сетевой адрес и питание прибора."
                        : "Проверьте кабель, " + speed + ", сетевой адрес и питание прибора.");
    case C::BadChecksum:
      return "Причина: ошибка контрольной суммы в " + ofReplies(f.badChecksum, f) + ".\r" +
             "Помехи на линии или неверная " + speed + ": проверьте кабель, его экран и скорость; можно увеличить N.";
    case C::Late:
      return "Причина: прибор отвечает с опозданием (" + ofReplies(f.late, f) + " пришли после ожидания).\r" +
             waitAdvice(s, tb);
    case C::NotInStep:
      return "Причина: опоздавший ответ нельзя было отличить от ответа на новый запрос.\r" + waitAdvice(s, tb);
    case C::WrongLength:
      return "Причина: ответы не той длины, что ждёт программа (" + ofReplies(f.wrongLength, f) + ").\r" +
             "Ответы приходят дважды или отвечает другой прибор: проверьте, что на линии один прибор с этим адресом.";
    case C::BadFrame:
      return "Причина: ответы обрываются или искажены (" + ofReplies(f.badFrame, f) + ").\r" +
             "Плохой контакт или помехи: проверьте кабель и разъёмы; можно увеличить N.";
    case C::LineBusy:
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
