#pragma once
// The part of the MQL5 language and terminal that ZeziziVE uses, for g++:
// its types, strings, static arrays, time, the socket functions over POSIX
// sockets, and the account, symbol, series and trade functions over a small
// simulated terminal (Terminal below). With it the Expert Advisor's source
// compiles unchanged (see zezizive.hpp) and its event handlers can be called
// from tests and from vantorix-ea-sim.
//
// Written from what the Expert Advisor expects of the terminal, not from the
// terminal's headers. Where the layer cannot behave like the terminal, the
// comment at the function says so; tests do not rely on those places.
//   - Strings are UTF-8 bytes, not UTF-16 units: StringLen and
//     StringGetCharacter count and return bytes. The Expert Advisor inspects
//     only ASCII characters and copies the rest through, so its lines come
//     out the same.
//   - TLS is not simulated: SocketTlsHandshake succeeds on a plain socket and
//     the TLS send and read functions are the plain ones.
//   - The terminal trades on one hedging account in one currency: no netting,
//     no margin calls, no currency conversion of profits.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace mql {

using string = std::string;
using uchar = unsigned char;
using ushort = unsigned short;
using uint = unsigned int;
using ulong = unsigned long;
using datetime = long;
using color = unsigned int;

static_assert(sizeof(long) == 8, "MQL5's long is 64 bits");

inline constexpr int INVALID_HANDLE = -1;
inline constexpr int WHOLE_ARRAY = -1;
inline constexpr uint CP_ACP = 0;
inline constexpr uint CP_UTF8 = 65001;
inline constexpr int INIT_SUCCEEDED = 0;
inline constexpr int INIT_FAILED = 1;

enum ENUM_TIMEFRAMES {
  PERIOD_CURRENT = 0,
  PERIOD_M1 = 1,
  PERIOD_M5 = 5,
  PERIOD_M15 = 15,
  PERIOD_M30 = 30,
  PERIOD_H1 = 16385,
  PERIOD_H4 = 16388,
  PERIOD_D1 = 16408,
  PERIOD_W1 = 32769,
  PERIOD_MN1 = 49153,
};
// Seconds of one bar (a month counts 30 days).
long period_seconds(ENUM_TIMEFRAMES tf);

enum ENUM_SYMBOL_INFO_INTEGER { SYMBOL_DIGITS, SYMBOL_SPREAD, SYMBOL_TRADE_MODE, SYMBOL_VISIBLE, SYMBOL_SELECT };
enum ENUM_SYMBOL_INFO_DOUBLE {
  SYMBOL_BID,
  SYMBOL_ASK,
  SYMBOL_POINT,
  SYMBOL_TRADE_TICK_SIZE,
  SYMBOL_TRADE_TICK_VALUE,
  SYMBOL_TRADE_CONTRACT_SIZE,
  SYMBOL_VOLUME_MIN,
  SYMBOL_VOLUME_MAX,
  SYMBOL_VOLUME_STEP,
};
enum ENUM_SYMBOL_INFO_STRING { SYMBOL_DESCRIPTION, SYMBOL_PATH };
enum ENUM_SYMBOL_TRADE_MODE {
  SYMBOL_TRADE_MODE_DISABLED,
  SYMBOL_TRADE_MODE_LONGONLY,
  SYMBOL_TRADE_MODE_SHORTONLY,
  SYMBOL_TRADE_MODE_CLOSEONLY,
  SYMBOL_TRADE_MODE_FULL,
};
enum ENUM_ACCOUNT_INFO_INTEGER { ACCOUNT_LOGIN };
enum ENUM_ACCOUNT_INFO_DOUBLE { ACCOUNT_BALANCE, ACCOUNT_EQUITY, ACCOUNT_MARGIN, ACCOUNT_MARGIN_FREE };

enum ENUM_POSITION_PROPERTY_INTEGER { POSITION_TICKET, POSITION_TYPE, POSITION_TIME, POSITION_MAGIC, POSITION_IDENTIFIER };
enum ENUM_POSITION_PROPERTY_DOUBLE {
  POSITION_VOLUME,
  POSITION_PRICE_OPEN,
  POSITION_PRICE_CURRENT,
  POSITION_SL,
  POSITION_TP,
  POSITION_PROFIT,
  POSITION_SWAP,
};
enum ENUM_POSITION_PROPERTY_STRING { POSITION_SYMBOL, POSITION_COMMENT };
enum ENUM_POSITION_TYPE { POSITION_TYPE_BUY, POSITION_TYPE_SELL };

enum ENUM_ORDER_PROPERTY_INTEGER { ORDER_TICKET, ORDER_TYPE, ORDER_TIME_SETUP, ORDER_TYPE_TIME, ORDER_TIME_EXPIRATION, ORDER_MAGIC };
enum ENUM_ORDER_PROPERTY_DOUBLE { ORDER_VOLUME_CURRENT, ORDER_PRICE_OPEN, ORDER_SL, ORDER_TP };
enum ENUM_ORDER_PROPERTY_STRING { ORDER_SYMBOL, ORDER_COMMENT };
enum ENUM_ORDER_TYPE {
  ORDER_TYPE_BUY,
  ORDER_TYPE_SELL,
  ORDER_TYPE_BUY_LIMIT,
  ORDER_TYPE_SELL_LIMIT,
  ORDER_TYPE_BUY_STOP,
  ORDER_TYPE_SELL_STOP,
  ORDER_TYPE_BUY_STOP_LIMIT,
  ORDER_TYPE_SELL_STOP_LIMIT,
};
enum ENUM_ORDER_TYPE_TIME { ORDER_TIME_GTC, ORDER_TIME_DAY, ORDER_TIME_SPECIFIED };

enum ENUM_DEAL_PROPERTY_INTEGER { DEAL_TICKET, DEAL_ORDER, DEAL_TIME, DEAL_TYPE, DEAL_ENTRY, DEAL_POSITION_ID, DEAL_MAGIC };
enum ENUM_DEAL_PROPERTY_DOUBLE { DEAL_VOLUME, DEAL_PRICE, DEAL_COMMISSION, DEAL_SWAP, DEAL_PROFIT, DEAL_SL, DEAL_TP };
enum ENUM_DEAL_PROPERTY_STRING { DEAL_SYMBOL, DEAL_COMMENT };
enum ENUM_DEAL_TYPE { DEAL_TYPE_BUY, DEAL_TYPE_SELL, DEAL_TYPE_BALANCE };
enum ENUM_DEAL_ENTRY { DEAL_ENTRY_IN, DEAL_ENTRY_OUT, DEAL_ENTRY_INOUT, DEAL_ENTRY_OUT_BY };

enum ENUM_DAY_OF_WEEK { SUNDAY, MONDAY, TUESDAY, WEDNESDAY, THURSDAY, FRIDAY, SATURDAY };
enum ENUM_SERIES_INFO_INTEGER { SERIES_SYNCHRONIZED, SERIES_BARS_COUNT };

inline constexpr uint TRADE_RETCODE_REQUOTE = 10004;
inline constexpr uint TRADE_RETCODE_REJECT = 10006;
inline constexpr uint TRADE_RETCODE_PLACED = 10008;
inline constexpr uint TRADE_RETCODE_DONE = 10009;
inline constexpr uint TRADE_RETCODE_DONE_PARTIAL = 10010;
inline constexpr uint TRADE_RETCODE_ERROR = 10011;
inline constexpr uint TRADE_RETCODE_INVALID = 10013;
inline constexpr uint TRADE_RETCODE_INVALID_VOLUME = 10014;
inline constexpr uint TRADE_RETCODE_INVALID_PRICE = 10015;
inline constexpr uint TRADE_RETCODE_INVALID_STOPS = 10016;
inline constexpr uint TRADE_RETCODE_TRADE_DISABLED = 10017;
inline constexpr uint TRADE_RETCODE_MARKET_CLOSED = 10018;
inline constexpr uint TRADE_RETCODE_NO_MONEY = 10019;
inline constexpr uint TRADE_RETCODE_INVALID_ORDER = 10035;
inline constexpr uint TRADE_RETCODE_LONG_ONLY = 10042;
inline constexpr uint TRADE_RETCODE_SHORT_ONLY = 10043;
inline constexpr uint TRADE_RETCODE_CLOSE_ONLY = 10044;

struct MqlTick {
  datetime time = 0;
  double bid = 0;
  double ask = 0;
  double last = 0;
  ulong volume = 0;
  long time_msc = 0;
  uint flags = 0;
  double volume_real = 0;
};

struct MqlRates {
  datetime time = 0;
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  long tick_volume = 0;
  int spread = 0;
  long real_volume = 0;
};

struct MqlDateTime {
  int year = 0, mon = 0, day = 0, hour = 0, min = 0, sec = 0, day_of_week = 0, day_of_year = 0;
};

// ---- The simulated terminal ---------------------------------------------------------

struct SimSeries {
  std::vector<MqlRates> bars;  // oldest first
  bool synchronized = true;    // false: the terminal is still loading this history
};

struct SimSymbol {
  string name;
  string description;
  string path;
  int digits = 5;
  double point = 0.00001;
  double tick_size = 0.00001;
  double tick_value = 1.0;  // per lot, in the account currency
  double contract_size = 100000;
  double volume_min = 0.01;
  double volume_max = 100;
  double volume_step = 0.01;
  ENUM_SYMBOL_TRADE_MODE trade_mode = SYMBOL_TRADE_MODE_FULL;
  bool session_open = true;  // all day, or not at all
  bool selected = false;     // in the market watch
  double bid = 0;
  double ask = 0;
  long time_msc = 0;
  std::map<int, SimSeries> series;  // by ENUM_TIMEFRAMES
};

struct SimPosition {
  ulong ticket = 0;
  string symbol;
  ENUM_POSITION_TYPE type = POSITION_TYPE_BUY;
  double volume = 0;
  double open_price = 0;
  double sl = 0;
  double tp = 0;
  double swap = 0;
  long time = 0;
  ulong magic = 0;
  string comment;
};

struct SimOrder {
  ulong ticket = 0;
  string symbol;
  ENUM_ORDER_TYPE type = ORDER_TYPE_BUY_LIMIT;
  double volume = 0;
  double price = 0;
  double sl = 0;
  double tp = 0;
  long setup_time = 0;
  ENUM_ORDER_TYPE_TIME type_time = ORDER_TIME_GTC;
  long expiration = 0;
  ulong magic = 0;
  string comment;
};

struct SimDeal {
  ulong ticket = 0;
  ulong order = 0;
  long position_id = 0;
  string symbol;
  ENUM_DEAL_TYPE type = DEAL_TYPE_BUY;
  ENUM_DEAL_ENTRY entry = DEAL_ENTRY_IN;
  double volume = 0;
  double price = 0;
  double commission = 0;
  double swap = 0;
  double profit = 0;
  double sl = 0;
  double tp = 0;
  long time = 0;
  ulong magic = 0;
  string comment;
};

struct TradeResult {
  uint retcode = 0;
  ulong order = 0;
  ulong deal = 0;
  string comment;
};

// A terminal logged in to one account, with a market of a few symbols, its
// positions, pending orders and deal history, the terminal's global
// variables (which outlive the Expert Advisor) and a journal of what the
// Expert Advisor printed. Time moves only when told to (advance).
class Terminal {
 public:
  Terminal();

  // ---- set-up and control
  SimSymbol& add_symbol(const string& name, double bid, double ask, int digits = 5);
  SimSymbol* symbol(const string& name);
  // Moves the quote (stamped with the current server time) and fills the
  // pending orders the new price reaches.
  void set_price(const string& name, double bid, double ask);
  // Moves the millisecond counter and the server clock together.
  void advance(long ms);
  // Appends bars to a series, ending at the current server time.
  void fill_bars(const string& name, ENUM_TIMEFRAMES tf, int count, double start_price, double step);
  double equity() const;
  double margin() const;
  // Commission per lot and side charged on every deal (negative).
  double commission_per_lot = 0.0;

  long login = 0;
  double balance = 0;
  long leverage = 100;
  string chart_symbol = "EURUSD";
  ulong tick_ms = 1'000'000;          // GetTickCount64
  long server_ms = 1'767'225'600'000;  // server clock, milliseconds (2026-01-01)
  int timer_ms = 0;                    // the Expert Advisor's timer, 0 when none

  std::deque<SimSymbol> symbols;  // the broker's catalogue, in its order
  std::vector<SimPosition> positions;
  std::vector<SimOrder> orders;
  std::vector<SimDeal> deals;
  std::map<string, double> global_variables;
  // Hosts the terminal's options do not allow: connecting fails with 4014.
  std::vector<string> blocked_hosts;
  int last_error = 0;
  std::vector<string> journal;
  bool echo_journal = false;  // also write the journal to standard error

  // ---- what the trade class asks of the trade server
  TradeResult market(const string& symbol, bool buy, double volume, double price, double sl, double tp,
                     ulong deviation, ulong magic, const string& comment);
  TradeResult place(const string& symbol, ENUM_ORDER_TYPE type, double volume, double price, double sl, double tp,
                    ENUM_ORDER_TYPE_TIME type_time, long expiration, ulong magic, const string& comment);
  TradeResult modify_position(ulong ticket, double sl, double tp);
  TradeResult close_position(ulong ticket, double volume, ulong deviation);
  TradeResult modify_order(ulong ticket, double price, double sl, double tp, ENUM_ORDER_TYPE_TIME type_time,
                           long expiration);
  TradeResult delete_order(ulong ticket);

  // The terminal's current selections.
  std::optional<SimPosition> selected_position;
  std::optional<SimOrder> selected_order;
  std::vector<SimDeal> selected_deals;

  double position_profit(const SimPosition& p) const;

 private:
  ulong next_ticket_ = 100'000;
  uint check_volume(const SimSymbol& s, double volume) const;
  void fill_pending();
};

// The terminal the MQL5 functions below work on (one per process at a time).
Terminal& terminal();
void set_terminal(Terminal* t);

// ---- Strings ------------------------------------------------------------------------

inline int StringLen(const string& s) { return static_cast<int>(s.size()); }
string StringSubstr(const string& s, int start, int length = -1);
int StringFind(const string& s, const string& match, int start = 0);
ushort StringGetCharacter(const string& s, int pos);
// The code unit as UTF-8 (a lone surrogate comes out as its three bytes).
string ShortToString(ushort c);
string IntegerToString(long value, int width = 0, ushort fill = ' ');
string DoubleToString(double value, int digits = 8);
long StringToInteger(const string& s);
double StringToDouble(const string& s);

// printf-style formatting with MQL5's conversions (%I64d and %I64u for 64-bit
// integers, %s for strings).
struct FmtArg {
  enum Kind { Int, UInt, Float, Text } kind;
  long long i = 0;
  unsigned long long u = 0;
  double f = 0;
  string s;
  template <class T>
  FmtArg(const T& v) {  // NOLINT: converting on purpose
    if constexpr (std::is_same_v<T, bool>) {
      kind = Int;
      i = v ? 1 : 0;
    } else if constexpr (std::is_enum_v<T>) {
      kind = Int;
      i = static_cast<long long>(v);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
      kind = Int;
      i = v;
    } else if constexpr (std::is_integral_v<T>) {
      kind = UInt;
      u = v;
    } else if constexpr (std::is_floating_point_v<T>) {
      kind = Float;
      f = v;
    } else {
      kind = Text;
      s = string(v);
    }
  }
};
string format_args(const string& fmt, const std::vector<FmtArg>& args);
void journal_line(const string& line);

template <class... A>
string StringFormat(const string& fmt, const A&... a) {
  return format_args(fmt, std::vector<FmtArg>{FmtArg(a)...});
}
template <class... A>
void PrintFormat(const string& fmt, const A&... a) {
  journal_line(StringFormat(fmt, a...));
}
string print_piece(const FmtArg& a);
template <class... A>
void Print(const A&... a) {
  string line;
  ((line += print_piece(FmtArg(a))), ...);
  journal_line(line);
}

template <std::size_t N>
int StringToCharArray(const string& text, uchar (&array)[N], int start = 0, int count = -1, uint codepage = CP_ACP) {
  (void)codepage;
  std::size_t n = text.size() + 1;  // with the terminating zero
  if (count >= 0 && static_cast<std::size_t>(count) < n) n = static_cast<std::size_t>(count);
  if (start < 0 || static_cast<std::size_t>(start) >= N) return 0;
  n = std::min(n, N - static_cast<std::size_t>(start));
  for (std::size_t i = 0; i < n; ++i) array[start + i] = i < text.size() ? static_cast<uchar>(text[i]) : 0;
  return static_cast<int>(n);
}

template <std::size_t N>
string CharArrayToString(const uchar (&array)[N], int start = 0, int count = -1, uint codepage = CP_ACP) {
  (void)codepage;
  if (start < 0 || static_cast<std::size_t>(start) >= N) return {};
  std::size_t end = count < 0 ? N : std::min(N, static_cast<std::size_t>(start) + static_cast<std::size_t>(count));
  string out;
  for (std::size_t i = static_cast<std::size_t>(start); i < end && array[i] != 0; ++i)
    out.push_back(static_cast<char>(array[i]));
  return out;
}

template <class T, std::size_t N, std::size_t M>
int ArrayCopy(T (&dst)[N], const T (&src)[M], int dst_start = 0, int src_start = 0, int count = WHOLE_ARRAY) {
  if (dst_start < 0 || src_start < 0 || static_cast<std::size_t>(src_start) > M) return 0;
  std::size_t n = M - static_cast<std::size_t>(src_start);
  if (count >= 0) n = std::min(n, static_cast<std::size_t>(count));
  if (static_cast<std::size_t>(dst_start) > N) return 0;
  n = std::min(n, N - static_cast<std::size_t>(dst_start));
  for (std::size_t i = 0; i < n; ++i) dst[dst_start + i] = src[src_start + i];
  return static_cast<int>(n);
}

int GetLastError();
void ResetLastError();
inline constexpr int ERR_FUNCTION_NOT_ALLOWED = 4014;
inline constexpr int ERR_NETSOCKET_CANNOT_CONNECT = 5272;

// ---- Maths --------------------------------------------------------------------------

template <class A, class B>
std::common_type_t<A, B> MathMax(A a, B b) {
  return a > b ? a : b;
}
template <class A, class B>
std::common_type_t<A, B> MathMin(A a, B b) {
  return a < b ? a : b;
}
double MathAbs(double v);
double MathFloor(double v);
bool MathIsValidNumber(double v);

// ---- Time ---------------------------------------------------------------------------

datetime TimeCurrent();
datetime TimeTradeServer();
bool TimeToStruct(datetime t, MqlDateTime& out);
ulong GetTickCount64();
uint GetTickCount();
bool EventSetMillisecondTimer(int ms);
void EventKillTimer();

// ---- Account, symbols, series -------------------------------------------------------

long AccountInfoInteger(ENUM_ACCOUNT_INFO_INTEGER prop);
double AccountInfoDouble(ENUM_ACCOUNT_INFO_DOUBLE prop);

int SymbolsTotal(bool selected);
string SymbolName(int pos, bool selected);
bool SymbolSelect(const string& name, bool select);
bool SymbolInfoTick(const string& name, MqlTick& tick);
long SymbolInfoInteger(const string& name, ENUM_SYMBOL_INFO_INTEGER prop);
bool SymbolInfoInteger(const string& name, ENUM_SYMBOL_INFO_INTEGER prop, long& value);
double SymbolInfoDouble(const string& name, ENUM_SYMBOL_INFO_DOUBLE prop);
string SymbolInfoString(const string& name, ENUM_SYMBOL_INFO_STRING prop);
// Sessions are all day or none (SimSymbol::session_open), the same each day.
bool SymbolInfoSessionTrade(const string& name, ENUM_DAY_OF_WEEK day, uint index, datetime& from, datetime& to);

// Bars of a series that is not synchronised are those loaded so far.
std::vector<MqlRates> copy_rates_by_pos(const string& name, ENUM_TIMEFRAMES tf, int start, int count);
std::vector<MqlRates> copy_rates_by_time(const string& name, ENUM_TIMEFRAMES tf, datetime start, int count);
template <std::size_t N>
int copy_out(const std::vector<MqlRates>& bars, MqlRates (&out)[N], bool found) {
  if (!found) return -1;
  const std::size_t n = std::min(N, bars.size());
  for (std::size_t i = 0; i < n; ++i) out[i] = bars[i];
  return static_cast<int>(n);
}
bool series_exists(const string& name, ENUM_TIMEFRAMES tf);
template <std::size_t N>
int CopyRates(const string& name, ENUM_TIMEFRAMES tf, int start_pos, int count, MqlRates (&out)[N]) {
  return copy_out(copy_rates_by_pos(name, tf, start_pos, count), out, series_exists(name, tf));
}
template <std::size_t N>
int CopyRates(const string& name, ENUM_TIMEFRAMES tf, datetime start_time, int count, MqlRates (&out)[N]) {
  return copy_out(copy_rates_by_time(name, tf, start_time, count), out, series_exists(name, tf));
}
long SeriesInfoInteger(const string& name, ENUM_TIMEFRAMES tf, ENUM_SERIES_INFO_INTEGER prop);

// ---- Positions, orders, history -----------------------------------------------------

int PositionsTotal();
ulong PositionGetTicket(int index);
bool PositionSelectByTicket(ulong ticket);
long PositionGetInteger(ENUM_POSITION_PROPERTY_INTEGER prop);
double PositionGetDouble(ENUM_POSITION_PROPERTY_DOUBLE prop);
string PositionGetString(ENUM_POSITION_PROPERTY_STRING prop);

int OrdersTotal();
ulong OrderGetTicket(int index);
bool OrderSelect(ulong ticket);
long OrderGetInteger(ENUM_ORDER_PROPERTY_INTEGER prop);
double OrderGetDouble(ENUM_ORDER_PROPERTY_DOUBLE prop);
string OrderGetString(ENUM_ORDER_PROPERTY_STRING prop);

bool HistorySelect(datetime from, datetime to);
int HistoryDealsTotal();
ulong HistoryDealGetTicket(int index);
long HistoryDealGetInteger(ulong ticket, ENUM_DEAL_PROPERTY_INTEGER prop);
double HistoryDealGetDouble(ulong ticket, ENUM_DEAL_PROPERTY_DOUBLE prop);
string HistoryDealGetString(ulong ticket, ENUM_DEAL_PROPERTY_STRING prop);

// ---- Global variables of the terminal -----------------------------------------------

datetime GlobalVariableSet(const string& name, double value);
double GlobalVariableGet(const string& name);
bool GlobalVariableGet(const string& name, double& value);
bool GlobalVariableCheck(const string& name);
bool GlobalVariableDel(const string& name);
void GlobalVariablesFlush();

// ---- Sockets ------------------------------------------------------------------------

int SocketCreate(uint flags = 0);
bool SocketConnect(int socket, const string& server, uint port, uint timeout_ms);
bool SocketIsConnected(int socket);
uint SocketIsReadable(int socket);
bool SocketClose(int socket);
int socket_send(int socket, const uchar* data, uint len);
int socket_read(int socket, uchar* data, uint len, uint timeout_ms);
template <std::size_t N>
int SocketSend(int socket, const uchar (&buffer)[N], uint len) {
  return socket_send(socket, buffer, static_cast<uint>(std::min<std::size_t>(len, N)));
}
template <std::size_t N>
int SocketRead(int socket, uchar (&buffer)[N], uint maxlen, uint timeout_ms) {
  return socket_read(socket, buffer, static_cast<uint>(std::min<std::size_t>(maxlen, N)), timeout_ms);
}
// Not simulated: no encryption, the connection stays plain.
bool SocketTlsHandshake(int socket, const string& host);
template <std::size_t N>
int SocketTlsSend(int socket, const uchar (&buffer)[N], uint len) {
  return SocketSend(socket, buffer, len);
}
template <std::size_t N>
int SocketTlsReadAvailable(int socket, uchar (&buffer)[N], uint maxlen) {
  const uint readable = SocketIsReadable(socket);
  if (readable == 0) return SocketIsConnected(socket) ? 0 : -1;
  return SocketRead(socket, buffer, std::min(readable, maxlen), 0);
}

// ---- The standard trade class -------------------------------------------------------

class CTrade {
 public:
  void SetExpertMagicNumber(ulong magic) { magic_ = magic; }
  void SetDeviationInPoints(ulong points) { deviation_ = points; }
  // Filling modes are not simulated; every fill is complete.
  void SetTypeFillingBySymbol(const string&) {}

  bool Buy(double volume, const string& symbol, double price = 0.0, double sl = 0.0, double tp = 0.0,
           const string& comment = "");
  bool Sell(double volume, const string& symbol, double price = 0.0, double sl = 0.0, double tp = 0.0,
            const string& comment = "");
  bool BuyLimit(double volume, double price, const string& symbol, double sl = 0.0, double tp = 0.0,
                ENUM_ORDER_TYPE_TIME type_time = ORDER_TIME_GTC, datetime expiration = 0, const string& comment = "");
  bool SellLimit(double volume, double price, const string& symbol, double sl = 0.0, double tp = 0.0,
                 ENUM_ORDER_TYPE_TIME type_time = ORDER_TIME_GTC, datetime expiration = 0, const string& comment = "");
  bool BuyStop(double volume, double price, const string& symbol, double sl = 0.0, double tp = 0.0,
               ENUM_ORDER_TYPE_TIME type_time = ORDER_TIME_GTC, datetime expiration = 0, const string& comment = "");
  bool SellStop(double volume, double price, const string& symbol, double sl = 0.0, double tp = 0.0,
                ENUM_ORDER_TYPE_TIME type_time = ORDER_TIME_GTC, datetime expiration = 0, const string& comment = "");
  bool PositionModify(ulong ticket, double sl, double tp);
  bool PositionClose(ulong ticket, ulong deviation = ~0UL);
  bool PositionClosePartial(ulong ticket, double volume, ulong deviation = ~0UL);
  bool OrderModify(ulong ticket, double price, double sl, double tp, ENUM_ORDER_TYPE_TIME type_time,
                   datetime expiration, double stoplimit = 0.0);
  bool OrderDelete(ulong ticket);

  uint ResultRetcode() const { return result_.retcode; }
  ulong ResultOrder() const { return result_.order; }
  ulong ResultDeal() const { return result_.deal; }
  string ResultComment() const { return result_.comment; }
  string ResultRetcodeDescription() const;

 private:
  bool finish(TradeResult r);
  ulong magic_ = 0;
  ulong deviation_ = 10;
  TradeResult result_;
};

}  // namespace mql

// The chart's symbol, as the terminal's predefined variable.
#define _Symbol (::mql::terminal().chart_symbol)
