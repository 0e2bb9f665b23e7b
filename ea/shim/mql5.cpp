/*
 * Runs MQL5-style calls against a simulated terminal held in memory. The free functions and CTrade
 * work on the one Terminal that set_terminal installed, so that call has to come first. A trade
 * goes from CTrade to Terminal, which checks it, changes its positions, orders, deals and balance,
 * and returns a code that CTrade keeps. The clock is a stored value moved by advance, and pending
 * orders are tried when set_price changes a quote. Sockets are the exception: they are real ones
 * from the operating system.
 */
#include "mql5.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

namespace mql {

namespace {
// Borrowed and never freed here, so the Terminal must outlive its use. It is null until
// set_terminal is called.
Terminal* g_terminal = nullptr;

// Lets fill_pending turn a pending type into a side for market. Any type not named here counts as
// a sell.
bool is_buy_order(ENUM_ORDER_TYPE t) {
  return t == ORDER_TYPE_BUY || t == ORDER_TYPE_BUY_LIMIT || t == ORDER_TYPE_BUY_STOP || t == ORDER_TYPE_BUY_STOP_LIMIT;
}
}  // namespace

// Throws when no terminal is installed, so a forgotten set_terminal shows up at the first call
// instead of as a null access.
Terminal& terminal() {
  if (!g_terminal) throw std::logic_error("no simulated terminal is set");
  return *g_terminal;
}
// Replaces the terminal for all the free functions at once; null brings back the state in which
// terminal() throws.
void set_terminal(Terminal* t) { g_terminal = t; }

// The result is never zero, which matters because fill_bars divides by it. A month counts as 30
// days: 30 * 86400 = 2592000.
long period_seconds(ENUM_TIMEFRAMES tf) {
  switch (tf) {
    case PERIOD_M1: return 60;
    case PERIOD_M5: return 300;
    case PERIOD_M15: return 900;
    case PERIOD_M30: return 1800;
    case PERIOD_H1: return 3600;
    case PERIOD_H4: return 14400;
    case PERIOD_D1: return 86400;
    case PERIOD_W1: return 604800;
    case PERIOD_MN1: return 2592000;
    default: return 60;
  }
}

// ---- Terminal -----------------------------------------------------------------------

Terminal::Terminal() = default;

// Adds a symbol with a quote stamped with the present server time. Names are not compared with
// those already there, and symbol() returns the first match.
SimSymbol& Terminal::add_symbol(const string& name, double bid, double ask, int digits) {
  SimSymbol s;
  s.name = name;
  s.description = name;
  s.path = "Forex\\" + name;
  s.digits = digits;
  // The smallest price step follows from the digits: 5 digits give 0.00001, and 0 digits give 1.
  s.point = std::pow(10.0, -digits);
  s.tick_size = s.point;
  s.bid = bid;
  s.ask = ask;
  s.time_msc = server_ms;
  symbols.push_back(s);
  return symbols.back();
}

// Null for an unknown name. The pointer leads to the stored symbol itself, so changes through it
// are lasting.
SimSymbol* Terminal::symbol(const string& name) {
  for (auto& s : symbols)
    if (s.name == name) return &s;
  return nullptr;
}

// Does nothing for an unknown name.
void Terminal::set_price(const string& name, double bid, double ask) {
  SimSymbol* s = symbol(name);
  if (!s) return;
  s->bid = bid;
  s->ask = ask;
  s->time_msc = server_ms;
  // Has to come after both prices are stored, because pending orders are judged and filled by the
  // new quote.
  fill_pending();
}

// Moves the tick counter and the server clock together. Quotes keep their old time stamps, and no
// pending order is tried.
void Terminal::advance(long ms) {
  tick_ms += static_cast<ulong>(ms);
  server_ms += ms;
}

// Replaces a series with count made-up bars, oldest first, the newest being the one that contains
// the present server time.
void Terminal::fill_bars(const string& name, ENUM_TIMEFRAMES tf, int count, double start_price, double step) {
  SimSymbol* s = symbol(name);
  if (!s) return;
  // Creates the series if it was missing, so series_exists is true afterwards even when count is
  // 0.
  auto& bars = s->series[tf].bars;
  const long secs = period_seconds(tf);
  // The integer division rounds down to the start of a period: at 10:07:30 with 300 seconds the
  // last bar opens at 10:05:00.
  const long last = (server_ms / 1000) / secs * secs;
  bars.clear();
  for (int i = 0; i < count; ++i) {
    MqlRates r;
    // With three hourly bars the times are last - 7200, last - 3600 and last. The time order
    // matters to copy_rates_by_time, which stops at the first later bar.
    r.time = last - static_cast<long>(count - 1 - i) * secs;
    r.open = start_price + step * i;
    r.close = r.open + step / 2;
    // The absolute step keeps the high above and the low below the body when a falling series uses
    // a negative step.
    r.high = std::max(r.open, r.close) + std::abs(step);
    r.low = std::min(r.open, r.close) - std::abs(step);
    r.tick_volume = 100 + i;
    bars.push_back(r);
  }
}

// The profit if the position were closed at the present quote: a buy closes at the bid, a sell at
// the ask. Just after opening it therefore shows the spread as a loss.
double Terminal::position_profit(const SimPosition& p) const {
  for (const auto& s : symbols) {
    if (s.name != p.symbol) continue;
    const double current = p.type == POSITION_TYPE_BUY ? s.bid : s.ask;
    const double move = p.type == POSITION_TYPE_BUY ? current - p.open_price : p.open_price - current;
    // Price move in ticks, times the value of a tick, times the lots, rounded to hundredths. With
    // a tick of 0.00001 worth 1, a move of 0.00100 on 0.10 lots is 100 * 1 * 0.10 = 10.00.
    return std::round(move / s.tick_size * s.tick_value * p.volume * 100.0) / 100.0;
  }
  return 0.0;
}

// Commission is not added here, since market and close_position have already booked it to the
// balance.
double Terminal::equity() const {
  double e = balance;
  for (const auto& p : positions) e += position_profit(p) + p.swap;
  return e;
}

// Uses the opening price, so margin does not move with the quote. At 0.1 lots, a contract size of
// 100000, a price of 1.10 and leverage 100 it is 110. Opposite positions add up instead of
// cancelling out.
double Terminal::margin() const {
  double m = 0;
  for (const auto& p : positions) {
    for (const auto& s : symbols)
      if (s.name == p.symbol) m += p.volume * s.contract_size * p.open_price / static_cast<double>(leverage);
  }
  return m;
}

// Returns 0 when the volume is fine and the refusal code otherwise, which lets callers declare and
// test it in one condition.
uint Terminal::check_volume(const SimSymbol& s, double volume) const {
  // The small slack accepts a volume at the limit that floating point left a hair outside it.
  if (volume < s.volume_min - 1e-9 || volume > s.volume_max + 1e-9) return TRADE_RETCODE_INVALID_VOLUME;
  const double steps = volume / s.volume_step;
  // Steps are counted from zero, not from the minimum. 0.3 / 0.1 comes out just under 3 in
  // floating point and passes; 0.15 / 0.1 is 1.5 and is refused.
  if (std::abs(steps - std::round(steps)) > 1e-6) return TRADE_RETCODE_INVALID_VOLUME;
  return 0;
}

// Opens a new position at the present quote; it is never merged with one that is already there.
// All checks come before the first change, so a refused request leaves the terminal as it was and
// uses up no ticket.
TradeResult Terminal::market(const string& name, bool buy, double volume, double price, double sl, double tp,
                             ulong deviation, ulong magic, const string& comment) {
  TradeResult r;
  SimSymbol* s = symbol(name);
  if (!s) return {TRADE_RETCODE_INVALID, 0, 0, "unknown symbol"};
  if (s->trade_mode == SYMBOL_TRADE_MODE_DISABLED) return {TRADE_RETCODE_TRADE_DISABLED, 0, 0, "trade disabled"};
  if (s->trade_mode == SYMBOL_TRADE_MODE_CLOSEONLY) return {TRADE_RETCODE_CLOSE_ONLY, 0, 0, "close only"};
  if (buy && s->trade_mode == SYMBOL_TRADE_MODE_SHORTONLY) return {TRADE_RETCODE_SHORT_ONLY, 0, 0, "short only"};
  if (!buy && s->trade_mode == SYMBOL_TRADE_MODE_LONGONLY) return {TRADE_RETCODE_LONG_ONLY, 0, 0, "long only"};
  if (!s->session_open) return {TRADE_RETCODE_MARKET_CLOSED, 0, 0, "market closed"};
  if (uint v = check_volume(*s, volume)) return {v, 0, 0, "invalid volume"};
  const double fill = buy ? s->ask : s->bid;
  // A price of 0 skips this check. Otherwise the fill may differ from the asked price in either
  // direction by deviation points: 10 points of 0.00001 allow 0.00010.
  if (price > 0 && std::abs(fill - price) > static_cast<double>(deviation) * s->point + 1e-12)
    return {TRADE_RETCODE_REQUOTE, 0, 0, "requote"};
  // A stop of 0 means none. For a buy the loss level must be below the bid and the profit level
  // above the ask; for a sell it is the reverse. A level equal to the quote is refused too.
  if (buy ? ((sl > 0 && sl >= s->bid) || (tp > 0 && tp <= s->ask))
          : ((sl > 0 && sl <= s->ask) || (tp > 0 && tp >= s->bid)))
    return {TRADE_RETCODE_INVALID_STOPS, 0, 0, "invalid stops"};
  SimPosition p;
  p.ticket = next_ticket_++;
  p.symbol = name;
  p.type = buy ? POSITION_TYPE_BUY : POSITION_TYPE_SELL;
  p.volume = volume;
  p.open_price = fill;
  p.sl = sl;
  p.tp = tp;
  p.time = server_ms / 1000;
  p.magic = magic;
  p.comment = comment;
  positions.push_back(p);
  // The deal records the opening in the history. It takes the next number from the same counter,
  // so positions, orders and deals never share a ticket.
  SimDeal d;
  d.ticket = next_ticket_++;
  d.order = p.ticket;
  // Links the deal to its position. close_position writes the same value, so the deals of one
  // trade can be put together again.
  d.position_id = static_cast<long>(p.ticket);
  d.symbol = name;
  d.type = buy ? DEAL_TYPE_BUY : DEAL_TYPE_SELL;
  d.entry = DEAL_ENTRY_IN;
  d.volume = volume;
  d.price = fill;
  d.commission = commission_per_lot * volume;
  d.sl = sl;
  d.tp = tp;
  d.time = server_ms / 1000;
  d.magic = magic;
  d.comment = comment;
  // Commission is added, so a charge has to be a negative amount per lot: -7 per lot on 0.5 lots
  // takes 3.50 off the balance.
  balance += d.commission;
  deals.push_back(d);
  r.retcode = TRADE_RETCODE_DONE;
  // The order number returned is the position's ticket, so a caller can use it directly to modify
  // or close the position.
  r.order = p.ticket;
  r.deal = d.ticket;
  return r;
}

// Stores a pending order, which set_price may fill later. Trading hours, one-way trade modes and
// the stop levels are looked at by market when the order fills, not here.
TradeResult Terminal::place(const string& name, ENUM_ORDER_TYPE type, double volume, double price, double sl,
                            double tp, ENUM_ORDER_TYPE_TIME type_time, long expiration, ulong magic,
                            const string& comment) {
  SimSymbol* s = symbol(name);
  if (!s) return {TRADE_RETCODE_INVALID, 0, 0, "unknown symbol"};
  if (s->trade_mode == SYMBOL_TRADE_MODE_DISABLED || s->trade_mode == SYMBOL_TRADE_MODE_CLOSEONLY)
    return {TRADE_RETCODE_TRADE_DISABLED, 0, 0, "trade disabled"};
  if (uint v = check_volume(*s, volume)) return {v, 0, 0, "invalid volume"};
  // A limit order must wait for a better price than the present one, a stop order for a worse one.
  // With the ask at 1.1000 a buy limit needs a price below that and a buy stop one above. Any
  // other type leaves ok false and is answered as an invalid price.
  const bool ok = (type == ORDER_TYPE_BUY_LIMIT && price < s->ask) || (type == ORDER_TYPE_SELL_LIMIT && price > s->bid) ||
                  (type == ORDER_TYPE_BUY_STOP && price > s->ask) || (type == ORDER_TYPE_SELL_STOP && price < s->bid);
  if (!ok || price <= 0) return {TRADE_RETCODE_INVALID_PRICE, 0, 0, "invalid price"};
  SimOrder o;
  o.ticket = next_ticket_++;
  o.symbol = name;
  o.type = type;
  o.volume = volume;
  o.price = price;
  o.sl = sl;
  o.tp = tp;
  o.setup_time = server_ms / 1000;
  o.type_time = type_time;
  o.expiration = expiration;
  o.magic = magic;
  o.comment = comment;
  orders.push_back(o);
  return {TRADE_RETCODE_PLACED, o.ticket, 0, ""};
}

// Sets both levels as given, so a caller that wants to change one has to pass the present value of
// the other; 0 removes a level.
TradeResult Terminal::modify_position(ulong ticket, double sl, double tp) {
  for (auto& p : positions) {
    if (p.ticket != ticket) continue;
    p.sl = sl;
    p.tp = tp;
    return {TRADE_RETCODE_DONE, 0, 0, ""};
  }
  return {TRADE_RETCODE_INVALID, 0, 0, "position not found"};
}

// Closes all or part of a position at the present quote and books the result to the balance.
TradeResult Terminal::close_position(ulong ticket, double volume, ulong deviation) {
  (void)deviation;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    SimPosition& p = positions[i];
    if (p.ticket != ticket) continue;
    SimSymbol* s = symbol(p.symbol);
    if (!s) return {TRADE_RETCODE_INVALID, 0, 0, "unknown symbol"};
    if (!s->session_open) return {TRADE_RETCODE_MARKET_CLOSED, 0, 0, "market closed"};
    if (s->trade_mode == SYMBOL_TRADE_MODE_DISABLED) return {TRADE_RETCODE_TRADE_DISABLED, 0, 0, "trade disabled"};
    // A volume of 0 or less means the whole position. A volume within 1e-9 of the whole is
    // replaced by the exact size, so the comparison further down sees a full close and no tiny
    // rest stays open.
    const double closing = volume <= 0 || volume >= p.volume - 1e-9 ? p.volume : volume;
    // Only a partial close has to fit the volume limits and step.
    if (closing < p.volume && check_volume(*s, closing)) return {TRADE_RETCODE_INVALID_VOLUME, 0, 0, "invalid volume"};
    // A copy that carries just the closed volume, so position_profit works out the profit for that
    // share alone.
    SimPosition part = p;
    part.volume = closing;
    SimDeal d;
    d.ticket = next_ticket_++;
    d.order = next_ticket_++;
    d.position_id = static_cast<long>(p.ticket);
    d.symbol = p.symbol;
    // Closing a buy is a sell deal and the other way round; the price below is taken from the
    // matching side of the quote.
    d.type = p.type == POSITION_TYPE_BUY ? DEAL_TYPE_SELL : DEAL_TYPE_BUY;
    d.entry = DEAL_ENTRY_OUT;
    d.volume = closing;
    d.price = p.type == POSITION_TYPE_BUY ? s->bid : s->ask;
    d.profit = position_profit(part);
    // Swap is shared out by volume: closing 0.1 of 0.3 lots with a swap of -3 books -1 and leaves
    // -2. It has to be worked out before the position's volume is reduced.
    d.swap = p.swap * closing / p.volume;
    d.commission = commission_per_lot * closing;
    d.sl = p.sl;
    d.tp = p.tp;
    d.time = server_ms / 1000;
    d.magic = p.magic;
    balance += d.profit + d.swap + d.commission;
    deals.push_back(d);
    const ulong order = d.order, deal = d.ticket;
    if (closing >= p.volume) {
      // After this p no longer refers to the closed position; the values returned were copied
      // beforehand.
      positions.erase(positions.begin() + static_cast<long>(i));
    } else {
      p.swap -= d.swap;
      p.volume -= closing;
    }
    return {TRADE_RETCODE_DONE, order, deal, ""};
  }
  return {TRADE_RETCODE_INVALID, 0, 0, "position not found"};
}

// The new price only has to be positive; it is not compared with the quote. A price that has
// already been reached fills at the next set_price.
TradeResult Terminal::modify_order(ulong ticket, double price, double sl, double tp, ENUM_ORDER_TYPE_TIME type_time,
                                   long expiration) {
  for (auto& o : orders) {
    if (o.ticket != ticket) continue;
    if (price <= 0) return {TRADE_RETCODE_INVALID_PRICE, 0, 0, "invalid price"};
    o.price = price;
    o.sl = sl;
    o.tp = tp;
    o.type_time = type_time;
    o.expiration = expiration;
    return {TRADE_RETCODE_DONE, ticket, 0, ""};
  }
  return {TRADE_RETCODE_INVALID_ORDER, 0, 0, "order not found"};
}

TradeResult Terminal::delete_order(ulong ticket) {
  for (std::size_t i = 0; i < orders.size(); ++i) {
    if (orders[i].ticket != ticket) continue;
    orders.erase(orders.begin() + static_cast<long>(i));
    return {TRADE_RETCODE_DONE, ticket, 0, ""};
  }
  return {TRADE_RETCODE_INVALID_ORDER, 0, 0, "order not found"};
}

// Turns each pending order whose price has been reached into a position.
void Terminal::fill_pending() {
  // i moves on only past orders that stay. Removing one shifts the next into its place, and a step
  // here would skip it.
  for (std::size_t i = 0; i < orders.size();) {
    // A copy, because the order is removed from the list before its fields go to market.
    const SimOrder o = orders[i];
    SimSymbol* s = symbol(o.symbol);
    const bool reached = s && ((o.type == ORDER_TYPE_BUY_LIMIT && s->ask <= o.price) ||
                               (o.type == ORDER_TYPE_SELL_LIMIT && s->bid >= o.price) ||
                               (o.type == ORDER_TYPE_BUY_STOP && s->ask >= o.price) ||
                               (o.type == ORDER_TYPE_SELL_STOP && s->bid <= o.price));
    if (!reached) {
      ++i;
      continue;
    }
    orders.erase(orders.begin() + static_cast<long>(i));
    // Price 0 switches off the requote check, so the fill is at the present quote: a buy limit at
    // 1.1000 with the ask at 1.0990 opens at 1.0990. The order is gone whatever market answers.
    market(o.symbol, is_buy_order(o.type), o.volume, 0, o.sl, o.tp, 0, o.magic, o.comment);
  }
}

// ---- Strings ------------------------------------------------------------------------

string StringSubstr(const string& s, int start, int length) {
  // A start outside the text gives an empty string; without this test substr would throw for a
  // start past the end.
  if (start < 0 || static_cast<std::size_t>(start) >= s.size()) return {};
  // A negative length means up to the end of the text.
  if (length < 0) return s.substr(static_cast<std::size_t>(start));
  return s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length));
}

int StringFind(const string& s, const string& match, int start) {
  if (start < 0) start = 0;
  const auto at = s.find(match, static_cast<std::size_t>(start));
  // Turns "not found" into -1. Positions are counted in bytes.
  return at == string::npos ? -1 : static_cast<int>(at);
}

ushort StringGetCharacter(const string& s, int pos) {
  if (pos < 0 || static_cast<std::size_t>(pos) >= s.size()) return 0;
  // The step through unsigned char keeps bytes from 0x80 up positive instead of letting them
  // extend the sign. Outside the text the result is 0.
  return static_cast<unsigned char>(s[static_cast<std::size_t>(pos)]);
}

// Writes the code as UTF-8 in one, two or three bytes: 0xE9 becomes C3 A9, and 0x20AC becomes E2
// 82 AC.
string ShortToString(ushort c) {
  string out;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return out;
}

// Pads on the left up to width and never cuts: 7 with width 3 and fill '0' gives "007", while 1234
// stays as it is.
string IntegerToString(long value, int width, ushort fill) {
  string s = std::to_string(value);
  while (static_cast<int>(s.size()) < width) s.insert(s.begin(), static_cast<char>(fill));
  return s;
}

string DoubleToString(double value, int digits) {
  // Negative digits count as 8, and more than 16 are cut to 16.
  if (digits < 0) digits = 8;
  if (digits > 16) digits = 16;
  // Large enough for the longest case: a double has at most 309 digits before the point, to which
  // a sign, the point and 16 decimals are added.
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", digits, value);
  return buf;
}

// Reads as far as the text is a number: "12abc" gives 12, and text without a leading number gives
// 0.
long StringToInteger(const string& s) { return std::strtol(s.c_str(), nullptr, 10); }
double StringToDouble(const string& s) { return std::strtod(s.c_str(), nullptr); }

string print_piece(const FmtArg& a) {
  switch (a.kind) {
    case FmtArg::Int: return std::to_string(a.i);
    case FmtArg::UInt: return std::to_string(a.u);
    case FmtArg::Float: {
      char buf[64];
      // Eight significant digits, not eight decimals: 1.23456789 prints as 1.2345679.
      std::snprintf(buf, sizeof buf, "%.8g", a.f);
      return buf;
    }
    case FmtArg::Text: return a.s;
  }
  return {};
}

// A printf for arguments that know their own kind. Each conversion is rebuilt and handed to
// snprintf with one matching value, so a format that disagrees on the integer size can't make it
// read the wrong bytes.
string format_args(const string& fmt, const std::vector<FmtArg>& args) {
  string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%') {
      out.push_back(fmt[i]);
      continue;
    }
    if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    // Collects flags, width and precision only. Size letters and "I64" are skipped, because
    // integers are passed on as long long: "%5I64d" becomes "%5lld".
    string spec = "%";
    while (j < fmt.size() && std::strchr("-+ #0123456789.", fmt[j])) spec.push_back(fmt[j++]);
    if (fmt.compare(j, 3, "I64") == 0) j += 3;
    while (j < fmt.size() && std::strchr("hlLqjzt", fmt[j])) ++j;
    // The format ended inside a conversion; the unfinished part is dropped.
    if (j >= fmt.size()) break;
    const char conv = fmt[j];
    i = j;
    // More conversions than arguments: the surplus ones print nothing, and the text between them
    // is kept.
    if (next >= args.size()) continue;
    const FmtArg& a = args[next++];
    char buf[512];
    switch (conv) {
      case 'd':
      case 'i':
        std::snprintf(buf, sizeof buf, (spec + "lld").c_str(), a.kind == FmtArg::UInt ? static_cast<long long>(a.u) : a.i);
        out += buf;
        break;
      case 'u':
      case 'x':
      case 'X':
      case 'o':
        std::snprintf(buf, sizeof buf, (spec + "ll" + conv).c_str(),
                      a.kind == FmtArg::Int ? static_cast<unsigned long long>(a.i) : a.u);
        out += buf;
        break;
      case 'f':
      case 'e':
      case 'g':
      case 'E':
      case 'G':
        // Integers are converted first, so "%.2f" with the integer 3 prints 3.00.
        std::snprintf(buf, sizeof buf, (spec + conv).c_str(),
                      a.kind == FmtArg::Float ? a.f : a.kind == FmtArg::Int ? static_cast<double>(a.i) : static_cast<double>(a.u));
        out += buf;
        break;
      case 'c':
        out.push_back(static_cast<char>(a.i));
        break;
      default:
        // Covers %s and any other letter. The argument prints by its own kind, so a number given
        // to %s works; flags and width are not applied. The text does not pass through buf, so its
        // length is not limited.
        out += print_piece(a);
        break;
    }
  }
  return out;
}

// Each line is kept in the journal; it goes to stderr as well only when echoing is on.
void journal_line(const string& line) {
  Terminal& t = terminal();
  t.journal.push_back(line);
  if (t.echo_journal) std::fprintf(stderr, "%s\n", line.c_str());
}

// ---- Maths --------------------------------------------------------------------------

double MathAbs(double v) { return std::fabs(v); }
double MathFloor(double v) { return std::floor(v); }
// False for NaN and for both infinities.
bool MathIsValidNumber(double v) { return std::isfinite(v); }

// ---- Time ---------------------------------------------------------------------------

datetime TimeCurrent() { return terminal().server_ms / 1000; }
// The same clock as TimeCurrent, so the two never differ.
datetime TimeTradeServer() { return terminal().server_ms / 1000; }

bool TimeToStruct(datetime t, MqlDateTime& out) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  // Converts as UTC, so the machine's own time zone has no effect on the fields.
  if (!gmtime_r(&tt, &tm)) return false;
  // The C library counts years from 1900 and months from 0, so January 1970 needs both
  // corrections. Day of the year stays counted from 0.
  out.year = tm.tm_year + 1900;
  out.mon = tm.tm_mon + 1;
  out.day = tm.tm_mday;
  out.hour = tm.tm_hour;
  out.min = tm.tm_min;
  out.sec = tm.tm_sec;
  out.day_of_week = tm.tm_wday;
  out.day_of_year = tm.tm_yday;
  return true;
}

ulong GetTickCount64() { return terminal().tick_ms; }
// Keeps the low 32 bits, so it starts again from 0 after about 49.7 days of simulated time.
uint GetTickCount() { return static_cast<uint>(terminal().tick_ms); }

// Only stores the period. 0 stands for "no timer", as EventKillTimer sets it, which is why 0 and
// less are refused.
bool EventSetMillisecondTimer(int ms) {
  if (ms <= 0) return false;
  terminal().timer_ms = ms;
  return true;
}
void EventKillTimer() { terminal().timer_ms = 0; }

// ---- Account, symbols, series -------------------------------------------------------

long AccountInfoInteger(ENUM_ACCOUNT_INFO_INTEGER prop) { return prop == ACCOUNT_LOGIN ? terminal().login : 0; }

double AccountInfoDouble(ENUM_ACCOUNT_INFO_DOUBLE prop) {
  Terminal& t = terminal();
  switch (prop) {
    case ACCOUNT_BALANCE: return t.balance;
    case ACCOUNT_EQUITY: return t.equity();
    case ACCOUNT_MARGIN: return t.margin();
    // Includes the open profit and loss through equity, so it moves with each quote.
    case ACCOUNT_MARGIN_FREE: return t.equity() - t.margin();
  }
  return 0;
}

int SymbolsTotal(bool selected) {
  int n = 0;
  for (const auto& s : terminal().symbols)
    if (!selected || s.selected) ++n;
  return n;
}

// Counts only the symbols that pass the same filter as in SymbolsTotal, so positions 0 to
// SymbolsTotal - 1 each give a name and any other gives an empty text.
string SymbolName(int pos, bool selected) {
  int n = 0;
  for (const auto& s : terminal().symbols) {
    if (selected && !s.selected) continue;
    if (n++ == pos) return s.name;
  }
  return {};
}

// Only sets the flag: a symbol taken out of the selection can still be found by name and traded.
bool SymbolSelect(const string& name, bool select) {
  SimSymbol* s = terminal().symbol(name);
  if (!s) return false;
  s->selected = select;
  return true;
}

bool SymbolInfoTick(const string& name, MqlTick& tick) {
  SimSymbol* s = terminal().symbol(name);
  if (!s) return false;
  // Clears the fields that are not set below, so nothing from the caller's earlier tick remains.
  tick = MqlTick{};
  tick.bid = s->bid;
  tick.ask = s->ask;
  tick.time_msc = s->time_msc;
  tick.time = s->time_msc / 1000;
  return true;
}

// Returns false for an unknown symbol and leaves value untouched, which the shorter form below
// relies on for its 0.
bool SymbolInfoInteger(const string& name, ENUM_SYMBOL_INFO_INTEGER prop, long& value) {
  SimSymbol* s = terminal().symbol(name);
  if (!s) return false;
  switch (prop) {
    case SYMBOL_DIGITS: value = s->digits; break;
    // The spread in points. Rounding is needed because (1.10012 - 1.10000) / 0.00001 need not come
    // out as exactly 12.
    case SYMBOL_SPREAD: value = std::lround((s->ask - s->bid) / s->point); break;
    case SYMBOL_TRADE_MODE: value = s->trade_mode; break;
    case SYMBOL_VISIBLE:
    case SYMBOL_SELECT: value = s->selected ? 1 : 0; break;
  }
  return true;
}

// Gives 0 for an unknown symbol, which can't be told from a true 0; the form with the reference
// can tell them apart.
long SymbolInfoInteger(const string& name, ENUM_SYMBOL_INFO_INTEGER prop) {
  long v = 0;
  SymbolInfoInteger(name, prop, v);
  return v;
}

double SymbolInfoDouble(const string& name, ENUM_SYMBOL_INFO_DOUBLE prop) {
  SimSymbol* s = terminal().symbol(name);
  if (!s) return 0;
  switch (prop) {
    case SYMBOL_BID: return s->bid;
    case SYMBOL_ASK: return s->ask;
    case SYMBOL_POINT: return s->point;
    case SYMBOL_TRADE_TICK_SIZE: return s->tick_size;
    case SYMBOL_TRADE_TICK_VALUE: return s->tick_value;
    case SYMBOL_TRADE_CONTRACT_SIZE: return s->contract_size;
    case SYMBOL_VOLUME_MIN: return s->volume_min;
    case SYMBOL_VOLUME_MAX: return s->volume_max;
    case SYMBOL_VOLUME_STEP: return s->volume_step;
  }
  return 0;
}

string SymbolInfoString(const string& name, ENUM_SYMBOL_INFO_STRING prop) {
  SimSymbol* s = terminal().symbol(name);
  if (!s) return {};
  // Any property other than the description gives the path.
  return prop == SYMBOL_DESCRIPTION ? s->description : s->path;
}

// An open symbol has one session on each day, from second 0 to 86400. Index 1 and above give
// false, which ends a caller's loop over the sessions.
bool SymbolInfoSessionTrade(const string& name, ENUM_DAY_OF_WEEK day, uint index, datetime& from, datetime& to) {
  (void)day;
  SimSymbol* s = terminal().symbol(name);
  if (!s || !s->session_open || index > 0) return false;
  from = 0;
  to = 86400;
  return true;
}

bool series_exists(const string& name, ENUM_TIMEFRAMES tf) {
  SimSymbol* s = terminal().symbol(name);
  return s && s->series.count(tf) > 0;
}

// start counts back from the newest bar, while the result runs from oldest to newest.
std::vector<MqlRates> copy_rates_by_pos(const string& name, ENUM_TIMEFRAMES tf, int start, int count) {
  SimSymbol* s = terminal().symbol(name);
  if (!s || start < 0 || count <= 0) return {};
  auto it = s->series.find(tf);
  if (it == s->series.end()) return {};
  const auto& bars = it->second.bars;
  const long size = static_cast<long>(bars.size());
  const long end = size - start;  // one past the newest bar wanted
  if (end <= 0) return {};
  // With 10 bars, start 2 and count 3, end is 8 and begin is 5, so bars 5, 6 and 7 come back. When
  // too few are left, the result is shorter instead of failing.
  const long begin = std::max(0L, end - count);
  return {bars.begin() + begin, bars.begin() + end};
}

// Returns up to count bars ending with the last one that opened at or before start.
std::vector<MqlRates> copy_rates_by_time(const string& name, ENUM_TIMEFRAMES tf, datetime start, int count) {
  SimSymbol* s = terminal().symbol(name);
  if (!s || count <= 0) return {};
  auto it = s->series.find(tf);
  if (it == s->series.end()) return {};
  const auto& bars = it->second.bars;
  // Becomes the number of bars not later than start, which needs the bars in rising time order. It
  // stays 0 when all are later, and the result is then empty.
  long end = 0;
  while (end < static_cast<long>(bars.size()) && bars[static_cast<std::size_t>(end)].time <= start) ++end;
  const long begin = std::max(0L, end - count);
  return {bars.begin() + begin, bars.begin() + end};
}

long SeriesInfoInteger(const string& name, ENUM_TIMEFRAMES tf, ENUM_SERIES_INFO_INTEGER prop) {
  SimSymbol* s = terminal().symbol(name);
  if (!s) return 0;
  auto it = s->series.find(tf);
  if (it == s->series.end()) return 0;
  // Any property other than the synchronized flag gives the number of bars; a missing series has
  // given 0 above.
  return prop == SERIES_SYNCHRONIZED ? (it->second.synchronized ? 1 : 0) : static_cast<long>(it->second.bars.size());
}

// ---- Positions, orders, history -----------------------------------------------------

int PositionsTotal() { return static_cast<int>(terminal().positions.size()); }

// Also selects the position for the PositionGet functions. A bad index returns 0 and leaves the
// earlier selection in place.
ulong PositionGetTicket(int index) {
  Terminal& t = terminal();
  if (index < 0 || static_cast<std::size_t>(index) >= t.positions.size()) return 0;
  // The selection is a copy, so later changes to the position, or its closing, do not show until
  // it is selected again.
  t.selected_position = t.positions[static_cast<std::size_t>(index)];
  return t.selected_position->ticket;
}

// An unknown ticket leaves the earlier selection in place, so the result has to be checked before
// reading properties.
bool PositionSelectByTicket(ulong ticket) {
  Terminal& t = terminal();
  for (const auto& p : t.positions) {
    if (p.ticket != ticket) continue;
    t.selected_position = p;
    return true;
  }
  return false;
}

long PositionGetInteger(ENUM_POSITION_PROPERTY_INTEGER prop) {
  const auto& p = terminal().selected_position;
  if (!p) return 0;
  switch (prop) {
    case POSITION_TICKET:
    // Ticket and identifier are the same number here, and it is also the position id found in the
    // deals.
    case POSITION_IDENTIFIER: return static_cast<long>(p->ticket);
    case POSITION_TYPE: return p->type;
    case POSITION_TIME: return p->time;
    case POSITION_MAGIC: return static_cast<long>(p->magic);
  }
  return 0;
}

// Reads the selected copy, except for the current price and the profit, which are worked out from
// the present quote.
double PositionGetDouble(ENUM_POSITION_PROPERTY_DOUBLE prop) {
  Terminal& t = terminal();
  const auto& p = t.selected_position;
  if (!p) return 0;
  switch (prop) {
    case POSITION_VOLUME: return p->volume;
    case POSITION_PRICE_OPEN: return p->open_price;
    case POSITION_PRICE_CURRENT: {
      const SimSymbol* s = t.symbol(p->symbol);
      return s ? (p->type == POSITION_TYPE_BUY ? s->bid : s->ask) : 0;
    }
    case POSITION_SL: return p->sl;
    case POSITION_TP: return p->tp;
    case POSITION_PROFIT: return t.position_profit(*p);
    case POSITION_SWAP: return p->swap;
  }
  return 0;
}

string PositionGetString(ENUM_POSITION_PROPERTY_STRING prop) {
  const auto& p = terminal().selected_position;
  if (!p) return {};
  return prop == POSITION_SYMBOL ? p->symbol : p->comment;
}

int OrdersTotal() { return static_cast<int>(terminal().orders.size()); }

// Works like PositionGetTicket, with a selection of its own: choosing an order does not disturb
// the chosen position.
ulong OrderGetTicket(int index) {
  Terminal& t = terminal();
  if (index < 0 || static_cast<std::size_t>(index) >= t.orders.size()) return 0;
  t.selected_order = t.orders[static_cast<std::size_t>(index)];
  return t.selected_order->ticket;
}

bool OrderSelect(ulong ticket) {
  Terminal& t = terminal();
  for (const auto& o : t.orders) {
    if (o.ticket != ticket) continue;
    t.selected_order = o;
    return true;
  }
  return false;
}

// Without a selected order the result is 0, as it is for a property not listed here.
long OrderGetInteger(ENUM_ORDER_PROPERTY_INTEGER prop) {
  const auto& o = terminal().selected_order;
  if (!o) return 0;
  switch (prop) {
    case ORDER_TICKET: return static_cast<long>(o->ticket);
    case ORDER_TYPE: return o->type;
    case ORDER_TIME_SETUP: return o->setup_time;
    case ORDER_TYPE_TIME: return o->type_time;
    case ORDER_TIME_EXPIRATION: return o->expiration;
    case ORDER_MAGIC: return static_cast<long>(o->magic);
  }
  return 0;
}

double OrderGetDouble(ENUM_ORDER_PROPERTY_DOUBLE prop) {
  const auto& o = terminal().selected_order;
  if (!o) return 0;
  switch (prop) {
    case ORDER_VOLUME_CURRENT: return o->volume;
    case ORDER_PRICE_OPEN: return o->price;
    case ORDER_SL: return o->sl;
    case ORDER_TP: return o->tp;
  }
  return 0;
}

string OrderGetString(ENUM_ORDER_PROPERTY_STRING prop) {
  const auto& o = terminal().selected_order;
  if (!o) return {};
  return prop == ORDER_SYMBOL ? o->symbol : o->comment;
}

// Copies the deals between the two times, both included, into a new selection. The HistoryDeal
// functions see only this copy, so deals made later need another call.
bool HistorySelect(datetime from, datetime to) {
  Terminal& t = terminal();
  t.selected_deals.clear();
  for (const auto& d : t.deals)
    if (d.time >= from && d.time <= to) t.selected_deals.push_back(d);
  return true;
}

int HistoryDealsTotal() { return static_cast<int>(terminal().selected_deals.size()); }

// The index follows the selection, which keeps the order in which the deals were made.
ulong HistoryDealGetTicket(int index) {
  const auto& deals = terminal().selected_deals;
  if (index < 0 || static_cast<std::size_t>(index) >= deals.size()) return 0;
  return deals[static_cast<std::size_t>(index)].ticket;
}

namespace {
// Searches the last selection and not the full history, so a ticket outside the chosen times
// counts as unknown. The pointer holds until the next HistorySelect.
const SimDeal* find_deal(ulong ticket) {
  for (const auto& d : terminal().selected_deals)
    if (d.ticket == ticket) return &d;
  return nullptr;
}
}  // namespace

long HistoryDealGetInteger(ulong ticket, ENUM_DEAL_PROPERTY_INTEGER prop) {
  const SimDeal* d = find_deal(ticket);
  if (!d) return 0;
  switch (prop) {
    case DEAL_TICKET: return static_cast<long>(d->ticket);
    case DEAL_ORDER: return static_cast<long>(d->order);
    case DEAL_TIME: return d->time;
    case DEAL_TYPE: return d->type;
    case DEAL_ENTRY: return d->entry;
    case DEAL_POSITION_ID: return d->position_id;
    case DEAL_MAGIC: return static_cast<long>(d->magic);
  }
  return 0;
}

double HistoryDealGetDouble(ulong ticket, ENUM_DEAL_PROPERTY_DOUBLE prop) {
  const SimDeal* d = find_deal(ticket);
  if (!d) return 0;
  switch (prop) {
    case DEAL_VOLUME: return d->volume;
    case DEAL_PRICE: return d->price;
    case DEAL_COMMISSION: return d->commission;
    case DEAL_SWAP: return d->swap;
    case DEAL_PROFIT: return d->profit;
    case DEAL_SL: return d->sl;
    case DEAL_TP: return d->tp;
  }
  return 0;
}

string HistoryDealGetString(ulong ticket, ENUM_DEAL_PROPERTY_STRING prop) {
  const SimDeal* d = find_deal(ticket);
  if (!d) return {};
  return prop == DEAL_SYMBOL ? d->symbol : d->comment;
}

// ---- Global variables ---------------------------------------------------------------

datetime GlobalVariableSet(const string& name, double value) {
  terminal().global_variables[name] = value;
  return TimeCurrent();
}

// A missing name reads as 0, just like a stored 0; use GlobalVariableCheck or the form below to
// tell them apart.
double GlobalVariableGet(const string& name) {
  double v = 0;
  GlobalVariableGet(name, v);
  return v;
}

// Leaves value as it was when the name is missing.
bool GlobalVariableGet(const string& name, double& value) {
  const auto& g = terminal().global_variables;
  const auto it = g.find(name);
  if (it == g.end()) return false;
  value = it->second;
  return true;
}

bool GlobalVariableCheck(const string& name) { return terminal().global_variables.count(name) > 0; }
bool GlobalVariableDel(const string& name) { return terminal().global_variables.erase(name) > 0; }
// Nothing to do, since the variables live only in the Terminal's memory.
void GlobalVariablesFlush() {}

// ---- Sockets ------------------------------------------------------------------------
// A handle is the file descriptor itself.

int SocketCreate(uint flags) {
  (void)flags;
  // An IPv4 stream socket that is closed automatically when the process starts another program.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  return fd < 0 ? INVALID_HANDLE : fd;
}

int GetLastError() { return terminal().last_error; }
void ResetLastError() { terminal().last_error = 0; }

bool SocketConnect(int socket, const string& server, uint port, uint timeout_ms) {
  if (socket < 0) return false;
  Terminal& t = terminal();
  // Hosts on this list are refused before any network access, with an error code of their own that
  // lets callers tell a ban from a failed connection.
  if (std::find(t.blocked_hosts.begin(), t.blocked_hosts.end(), server) != t.blocked_hosts.end()) {
    t.last_error = ERR_FUNCTION_NOT_ALLOWED;
    return false;
  }
  // Set in advance so that each early return below reports it; it is cleared only once the
  // connection stands.
  t.last_error = ERR_NETSOCKET_CANNOT_CONNECT;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(server.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) return false;
  // The flags are kept so that blocking mode can be put back. Without O_NONBLOCK, connect could
  // wait far longer than timeout_ms.
  const int flags = ::fcntl(socket, F_GETFL);
  ::fcntl(socket, F_SETFL, flags | O_NONBLOCK);
  int rc = ::connect(socket, found->ai_addr, found->ai_addrlen);
  ::freeaddrinfo(found);
  // A connection still in progress is the normal case here. poll then says only that the attempt
  // has ended; SO_ERROR says whether it succeeded.
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{socket, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(timeout_ms)) != 1) return false;
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &err, &len);
    rc = err == 0 ? 0 : -1;
  }
  ::fcntl(socket, F_SETFL, flags);
  if (rc != 0) return false;
  // Sends small messages at once instead of holding them back to be joined with later ones.
  const int one = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  t.last_error = 0;
  return true;
}

bool SocketIsConnected(int socket) {
  if (socket < 0) return false;
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  // Fails for a socket that was never connected.
  if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return false;
  char probe;
  // Looks at one byte without taking it, so the next read still gets it. While unread data
  // remains, a socket that the peer has closed still counts as connected and can be read to the
  // end.
  const ssize_t n = ::recv(socket, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return false;  // the peer closed and nothing is left to read
  if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
  return true;
}

// The number of bytes waiting. An error also gives 0, so 0 does not show whether the connection is
// still up.
uint SocketIsReadable(int socket) {
  int n = 0;
  if (socket < 0 || ::ioctl(socket, FIONREAD, &n) != 0 || n < 0) return 0;
  return static_cast<uint>(n);
}

bool SocketClose(int socket) { return socket >= 0 && ::close(socket) == 0; }

int socket_send(int socket, const uchar* data, uint len) {
  // MSG_NOSIGNAL makes a closed peer an ordinary -1; otherwise SIGPIPE could end the process.
  // Fewer bytes than asked may be sent, and the count returned tells how many.
  const ssize_t n = ::send(socket, data, len, MSG_NOSIGNAL);
  return n < 0 ? -1 : static_cast<int>(n);
}

// Waits up to timeout_ms for data. A positive result is the number of bytes, 0 means that nothing
// came in time, and -1 that the connection is closed or broken.
int socket_read(int socket, uchar* data, uint len, uint timeout_ms) {
  pollfd p{socket, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout_ms)) < 0) return -1;
  const ssize_t n = ::recv(socket, data, len, MSG_DONTWAIT);
  // recv reports a closed peer as 0, which has to become -1 here because 0 already means a
  // timeout.
  if (n == 0) return -1;
  if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
  return static_cast<int>(n);
}

// No TLS is spoken: the call succeeds while the socket is connected, and the bytes that follow go
// out as they are.
bool SocketTlsHandshake(int socket, const string& host) {
  (void)host;
  return SocketIsConnected(socket);
}

// ---- Trade class --------------------------------------------------------------------

bool CTrade::finish(TradeResult r) {
  // Kept until the next request, so the Result methods describe the latest call only.
  result_ = std::move(r);
  // A market request ends in DONE and a pending order in PLACED; both count as success.
  return result_.retcode == TRADE_RETCODE_DONE || result_.retcode == TRADE_RETCODE_PLACED;
}

// Passes on the deviation and magic number kept in this object. A price of 0 takes the present
// quote without a requote check.
bool CTrade::Buy(double volume, const string& symbol, double price, double sl, double tp, const string& comment) {
  return finish(terminal().market(symbol, true, volume, price, sl, tp, deviation_, magic_, comment));
}
bool CTrade::Sell(double volume, const string& symbol, double price, double sl, double tp, const string& comment) {
  return finish(terminal().market(symbol, false, volume, price, sl, tp, deviation_, magic_, comment));
}
// The pending calls take the volume and price before the symbol, unlike Buy and Sell, and differ
// from each other only in the order type they hand to place.
bool CTrade::BuyLimit(double volume, double price, const string& symbol, double sl, double tp,
                      ENUM_ORDER_TYPE_TIME type_time, datetime expiration, const string& comment) {
  return finish(terminal().place(symbol, ORDER_TYPE_BUY_LIMIT, volume, price, sl, tp, type_time, expiration, magic_, comment));
}
bool CTrade::SellLimit(double volume, double price, const string& symbol, double sl, double tp,
                       ENUM_ORDER_TYPE_TIME type_time, datetime expiration, const string& comment) {
  return finish(terminal().place(symbol, ORDER_TYPE_SELL_LIMIT, volume, price, sl, tp, type_time, expiration, magic_, comment));
}
bool CTrade::BuyStop(double volume, double price, const string& symbol, double sl, double tp,
                     ENUM_ORDER_TYPE_TIME type_time, datetime expiration, const string& comment) {
  return finish(terminal().place(symbol, ORDER_TYPE_BUY_STOP, volume, price, sl, tp, type_time, expiration, magic_, comment));
}
bool CTrade::SellStop(double volume, double price, const string& symbol, double sl, double tp,
                      ENUM_ORDER_TYPE_TIME type_time, datetime expiration, const string& comment) {
  return finish(terminal().place(symbol, ORDER_TYPE_SELL_STOP, volume, price, sl, tp, type_time, expiration, magic_, comment));
}
bool CTrade::PositionModify(ulong ticket, double sl, double tp) {
  return finish(terminal().modify_position(ticket, sl, tp));
}
bool CTrade::PositionClose(ulong ticket, ulong deviation) {
  // Volume 0 asks for the whole position. A deviation of ~0UL, all bits set, stands for "not
  // given" and is replaced by the object's own.
  return finish(terminal().close_position(ticket, 0, deviation == ~0UL ? deviation_ : deviation));
}
// A volume of 0 or less, or one at least as large as the position, closes all of it, just like
// PositionClose.
bool CTrade::PositionClosePartial(ulong ticket, double volume, ulong deviation) {
  return finish(terminal().close_position(ticket, volume, deviation == ~0UL ? deviation_ : deviation));
}
bool CTrade::OrderModify(ulong ticket, double price, double sl, double tp, ENUM_ORDER_TYPE_TIME type_time,
                         datetime expiration, double stoplimit) {
  (void)stoplimit;
  return finish(terminal().modify_order(ticket, price, sl, tp, type_time, expiration));
}
bool CTrade::OrderDelete(ulong ticket) { return finish(terminal().delete_order(ticket)); }

string CTrade::ResultRetcodeDescription() const {
  switch (result_.retcode) {
    case TRADE_RETCODE_REQUOTE: return "requote";
    case TRADE_RETCODE_REJECT: return "request rejected";
    case TRADE_RETCODE_PLACED: return "order placed";
    case TRADE_RETCODE_DONE: return "request completed";
    case TRADE_RETCODE_INVALID: return "invalid request";
    case TRADE_RETCODE_INVALID_VOLUME: return "invalid volume";
    case TRADE_RETCODE_INVALID_PRICE: return "invalid price";
    case TRADE_RETCODE_INVALID_STOPS: return "invalid stops";
    case TRADE_RETCODE_TRADE_DISABLED: return "trade disabled";
    case TRADE_RETCODE_MARKET_CLOSED: return "market closed";
    case TRADE_RETCODE_INVALID_ORDER: return "invalid order";
    case TRADE_RETCODE_CLOSE_ONLY: return "close only";
    // Codes without a text of their own, such as the one for long only, come out as "retcode " and
    // the number.
    default: return "retcode " + std::to_string(result_.retcode);
  }
}

}  // namespace mql
