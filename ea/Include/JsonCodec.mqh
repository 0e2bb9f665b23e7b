//+------------------------------------------------------------------+
//| JsonCodec: the bridge's wire lines.                              |
//| Builds the messages ZeziziVE sends (one compact JSON object a    |
//| line, keys in the bridge's order) and reads members of the       |
//| commands it receives. The reader only looks at the top level of  |
//| an object: every command it reads is flat.                       |
//+------------------------------------------------------------------+
#define JSON_RATES_CAPACITY 5000

MqlRates g_rates[JSON_RATES_CAPACITY];

//--- writing ------------------------------------------------------
// The `length` characters at `start`, none when length is below 1: the
// terminal's StringSubstr reads a negative length as "to the end", so an
// empty slice is never asked of it.
string JsonSlice(const string &text, const int start, const int length)
  {
   if(length <= 0)
      return "";
   return StringSubstr(text, start, length);
  }

string JsonQuote(const string &text)
  {
   string out = "\"";
   int len = StringLen(text);
   int runStart = 0;
   for(int i = 0; i < len; i++)
     {
      ushort c = StringGetCharacter(text, i);
      string escape = "";
      if(c == '"')
         escape = "\\\"";
      else if(c == '\\')
         escape = "\\\\";
      else if(c == '\n')
         escape = "\\n";
      else if(c == '\r')
         escape = "\\r";
      else if(c == '\t')
         escape = "\\t";
      else if(c == 8)
         escape = "\\b";
      else if(c == 12)
         escape = "\\f";
      else if(c < 32)
         escape = StringFormat("\\u%04x", (int)c);
      else
         continue;
      out += JsonSlice(text, runStart, i - runStart) + escape;
      runStart = i + 1;
     }
   out += JsonSlice(text, runStart, len - runStart) + "\"";
   return out;
  }

string JsonBool(const bool value)
  {
   return value ? "true" : "false";
  }

// A float as a JSON number: up to `digits` decimals, trailing zeros cut
// but one kept. A value that is not a number is sent as 0.0: the bridge
// refuses null where it expects a number.
string JsonDouble(const double value, const int digits)
  {
   if(!MathIsValidNumber(value))
      return "0.0";
   string text = DoubleToString(value, digits);
   int dot = StringFind(text, ".");
   if(dot < 0)
      return text + ".0";
   int end = StringLen(text);
   while(end > dot + 2 && StringGetCharacter(text, end - 1) == '0')
      end--;
   return StringSubstr(text, 0, end);
  }

string JsonPrice(const double value)
  {
   return JsonDouble(value, 8);
  }

string JsonMoney(const double value)
  {
   return JsonDouble(value, 2);
  }

//--- reading ------------------------------------------------------
int JsonSkipBlanks(const string &json, int pos)
  {
   int len = StringLen(json);
   while(pos < len)
     {
      ushort c = StringGetCharacter(json, pos);
      if(c != ' ' && c != '\t' && c != '\r' && c != '\n')
         break;
      pos++;
     }
   return pos;
  }

// The end (one past) of the string that starts at pos (its opening quote).
int JsonStringEnd(const string &json, int pos)
  {
   int len = StringLen(json);
   pos++;
   while(pos < len)
     {
      ushort c = StringGetCharacter(json, pos);
      if(c == '\\')
         pos += 2;
      else if(c == '"')
         return pos + 1;
      else
         pos++;
     }
   return -1;
  }

// The end (one past) of the value that starts at pos.
int JsonValueEnd(const string &json, int pos)
  {
   int len = StringLen(json);
   if(pos >= len)
      return -1;
   ushort c = StringGetCharacter(json, pos);
   if(c == '"')
      return JsonStringEnd(json, pos);
   if(c == '{' || c == '[')
     {
      int depth = 0;
      while(pos < len)
        {
         c = StringGetCharacter(json, pos);
         if(c == '"')
           {
            pos = JsonStringEnd(json, pos);
            if(pos < 0)
               return -1;
            continue;
           }
         if(c == '{' || c == '[')
            depth++;
         else if(c == '}' || c == ']')
           {
            depth--;
            if(depth == 0)
               return pos + 1;
           }
         pos++;
        }
      return -1;
     }
   while(pos < len)
     {
      c = StringGetCharacter(json, pos);
      if(c == ',' || c == '}' || c == ']' || c == ' ' || c == '\t' || c == '\r' || c == '\n')
         break;
      pos++;
     }
   return pos;
  }

// The value of the four hexadecimal digits at pos (bad digits count 0).
ushort JsonHex4(const string &text, const int pos)
  {
   int value = 0;
   for(int k = 0; k < 4; k++)
     {
      ushort c = StringGetCharacter(text, pos + k);
      int digit = 0;
      if(c >= '0' && c <= '9')
         digit = c - '0';
      else if(c >= 'a' && c <= 'f')
         digit = c - 'a' + 10;
      else if(c >= 'A' && c <= 'F')
         digit = c - 'A' + 10;
      value = value * 16 + digit;
     }
   return (ushort)value;
  }

string JsonUnescape(const string &raw)
  {
   string out = "";
   int len = StringLen(raw);
   int runStart = 0;
   int i = 0;
   while(i < len)
     {
      ushort c = StringGetCharacter(raw, i);
      if(c != '\\' || i + 1 >= len)
        {
         i++;
         continue;
        }
      out += JsonSlice(raw, runStart, i - runStart);
      ushort e = StringGetCharacter(raw, i + 1);
      int used = 2;
      if(e == 'n')
         out += "\n";
      else if(e == 'r')
         out += "\r";
      else if(e == 't')
         out += "\t";
      else if(e == 'b')
         out += ShortToString(8);
      else if(e == 'f')
         out += ShortToString(12);
      else if(e == 'u' && i + 6 <= len)
        {
         out += ShortToString(JsonHex4(raw, i + 2));
         used = 6;
        }
      else
         out += ShortToString(e);
      i += used;
      runStart = i;
     }
   out += JsonSlice(raw, runStart, len - runStart);
   return out;
  }

// Finds the raw text of the top-level member `key`; false when absent.
bool JsonFindMember(const string &json, const string &key, string &raw)
  {
   int len = StringLen(json);
   int pos = JsonSkipBlanks(json, 0);
   if(pos >= len || StringGetCharacter(json, pos) != '{')
      return false;
   pos++;
   while(pos < len)
     {
      pos = JsonSkipBlanks(json, pos);
      if(pos >= len)
         return false;
      ushort c = StringGetCharacter(json, pos);
      if(c == '}')
         return false;
      if(c == ',')
        {
         pos++;
         continue;
        }
      if(c != '"')
         return false;
      int keyEnd = JsonStringEnd(json, pos);
      if(keyEnd < 0)
         return false;
      string name = JsonUnescape(JsonSlice(json, pos + 1, keyEnd - pos - 2));
      pos = JsonSkipBlanks(json, keyEnd);
      if(pos >= len || StringGetCharacter(json, pos) != ':')
         return false;
      pos = JsonSkipBlanks(json, pos + 1);
      int valueEnd = JsonValueEnd(json, pos);
      if(valueEnd < 0)
         return false;
      if(name == key)
        {
         raw = JsonSlice(json, pos, valueEnd - pos);
         return true;
        }
      pos = valueEnd;
     }
   return false;
  }

string JsonGetString(const string &json, const string &key, const string fallback)
  {
   string raw;
   if(!JsonFindMember(json, key, raw))
      return fallback;
   int len = StringLen(raw);
   if(len < 2 || StringGetCharacter(raw, 0) != '"')
      return fallback;
   return JsonUnescape(JsonSlice(raw, 1, len - 2));
  }

bool JsonIsNumber(const string &raw)
  {
   int len = StringLen(raw);
   if(len == 0)
      return false;
   ushort c = StringGetCharacter(raw, 0);
   return (c == '-' || (c >= '0' && c <= '9'));
  }

long JsonGetLong(const string &json, const string &key, const long fallback)
  {
   string raw;
   if(!JsonFindMember(json, key, raw) || !JsonIsNumber(raw))
      return fallback;
   return StringToInteger(raw);
  }

double JsonGetDouble(const string &json, const string &key, const double fallback)
  {
   string raw;
   if(!JsonFindMember(json, key, raw) || !JsonIsNumber(raw))
      return fallback;
   return StringToDouble(raw);
  }

bool JsonGetBool(const string &json, const string &key, const bool fallback)
  {
   string raw;
   if(!JsonFindMember(json, key, raw))
      return fallback;
   if(raw == "true")
      return true;
   if(raw == "false")
      return false;
   return fallback;
  }

//--- enumerations -------------------------------------------------
string JsonTradeModeText(const long mode)
  {
   if(mode == SYMBOL_TRADE_MODE_DISABLED)
      return "DISABLED";
   if(mode == SYMBOL_TRADE_MODE_LONGONLY)
      return "LONG_ONLY";
   if(mode == SYMBOL_TRADE_MODE_SHORTONLY)
      return "SHORT_ONLY";
   if(mode == SYMBOL_TRADE_MODE_CLOSEONLY)
      return "CLOSE_ONLY";
   return "FULL";
  }

bool JsonTimeframe(const string &text, ENUM_TIMEFRAMES &period)
  {
   if(text == "M1")
      period = PERIOD_M1;
   else if(text == "M5")
      period = PERIOD_M5;
   else if(text == "M15")
      period = PERIOD_M15;
   else if(text == "M30")
      period = PERIOD_M30;
   else if(text == "H1")
      period = PERIOD_H1;
   else if(text == "H4")
      period = PERIOD_H4;
   else if(text == "D1")
      period = PERIOD_D1;
   else if(text == "W1")
      period = PERIOD_W1;
   else if(text == "MN1")
      period = PERIOD_MN1;
   else
      return false;
   return true;
  }

//--- symbols ------------------------------------------------------
// Whether one of today's trading sessions of the symbol covers the trade
// server's current time.
bool JsonSessionOpen(const string &symbol)
  {
   MqlDateTime now;
   TimeToStruct(TimeTradeServer(), now);
   long secondOfDay = now.hour * 3600 + now.min * 60 + now.sec;
   datetime from = 0;
   datetime to = 0;
   for(uint session = 0; session < 16; session++)
     {
      if(!SymbolInfoSessionTrade(symbol, (ENUM_DAY_OF_WEEK)now.day_of_week, session, from, to))
         break;
      long start = (long)from % 86400;
      long end = (long)to - ((long)from - start);
      if(end <= start)
         end += 86400;
      if(secondOfDay >= start && secondOfDay < end)
         return true;
     }
   return false;
  }

string JsonTradeStatusKey(const string &symbol)
  {
   return JsonTradeModeText(SymbolInfoInteger(symbol, SYMBOL_TRADE_MODE)) + "|" + JsonBool(JsonSessionOpen(symbol));
  }

bool JsonSymbolInfo(const string &symbol, string &line)
  {
   long digits = 0;
   if(!SymbolInfoInteger(symbol, SYMBOL_DIGITS, digits))
      return false;
   line = "{\"type\":\"SYMBOL_INFO\",\"symbol\":" + JsonQuote(symbol) +
          ",\"digits\":" + IntegerToString(digits) +
          ",\"point\":" + JsonPrice(SymbolInfoDouble(symbol, SYMBOL_POINT)) +
          ",\"tickSize\":" + JsonPrice(SymbolInfoDouble(symbol, SYMBOL_TRADE_TICK_SIZE)) +
          ",\"tickValue\":" + JsonPrice(SymbolInfoDouble(symbol, SYMBOL_TRADE_TICK_VALUE)) +
          ",\"contractSize\":" + JsonPrice(SymbolInfoDouble(symbol, SYMBOL_TRADE_CONTRACT_SIZE)) +
          ",\"volumeMin\":" + JsonPrice(SymbolInfoDouble(symbol, SYMBOL_VOLUME_MIN)) +
          ",\"volumeMax\":" + JsonPrice(SymbolInfoDouble(symbol, SYMBOL_VOLUME_MAX)) +
          ",\"volumeStep\":" + JsonPrice(SymbolInfoDouble(symbol, SYMBOL_VOLUME_STEP)) +
          ",\"tradeMode\":\"" + JsonTradeModeText(SymbolInfoInteger(symbol, SYMBOL_TRADE_MODE)) + "\"" +
          ",\"sessionOpen\":" + JsonBool(JsonSessionOpen(symbol)) + "}";
   return true;
  }

string JsonSymbolListItem(const string &symbol)
  {
   return "{\"name\":" + JsonQuote(symbol) +
          ",\"description\":" + JsonQuote(SymbolInfoString(symbol, SYMBOL_DESCRIPTION)) +
          ",\"path\":" + JsonQuote(SymbolInfoString(symbol, SYMBOL_PATH)) +
          ",\"visible\":" + JsonBool(SymbolInfoInteger(symbol, SYMBOL_VISIBLE) != 0) +
          ",\"tradeMode\":\"" + JsonTradeModeText(SymbolInfoInteger(symbol, SYMBOL_TRADE_MODE)) + "\"" +
          ",\"sessionOpen\":" + JsonBool(JsonSessionOpen(symbol)) + "}";
  }

string JsonSymbolsChunk(const string &requestId, const string &items, const bool done)
  {
   return "{\"type\":\"SYMBOLS\",\"requestId\":" + JsonQuote(requestId) + ",\"items\":[" + items +
          "],\"done\":" + JsonBool(done) + "}";
  }

//--- bars ---------------------------------------------------------
// Copies up to `count` bars (before `before` when it is set) into g_rates,
// oldest first. `complete` is true when the terminal has the history in
// hand: either every bar asked for came, or the series is synchronised and
// there are no more. Returns the number of bars copied (0 when none).
int RatesFetch(const string &symbol, const string &timeframe, const int count, const long before, bool &complete)
  {
   complete = false;
   ENUM_TIMEFRAMES period;
   if(!JsonTimeframe(timeframe, period))
     {
      complete = true;
      return 0;
     }
   int wanted = count;
   if(wanted <= 0)
      wanted = 1;
   if(wanted > JSON_RATES_CAPACITY)
      wanted = JSON_RATES_CAPACITY;
   int copied = 0;
   if(before > 0)
      copied = CopyRates(symbol, period, (datetime)(before - 1), wanted, g_rates);
   else
      copied = CopyRates(symbol, period, 0, wanted, g_rates);
   if(copied < 0)
      copied = 0;
   bool synced = SeriesInfoInteger(symbol, period, SERIES_SYNCHRONIZED) != 0;
   complete = (copied > 0 && (copied >= wanted || synced));
   return copied;
  }

string JsonRates(const string &requestId, const string &symbol, const string &timeframe, const long before,
                 const int bars)
  {
   string line = "{\"type\":\"RATES\",\"requestId\":" + JsonQuote(requestId) + ",\"symbol\":" + JsonQuote(symbol) +
                 ",\"timeframe\":" + JsonQuote(timeframe) + ",\"bars\":[";
   for(int i = 0; i < bars; i++)
     {
      if(i > 0)
         line += ",";
      line += "{\"time\":" + IntegerToString((long)g_rates[i].time) +
              ",\"open\":" + JsonPrice(g_rates[i].open) +
              ",\"high\":" + JsonPrice(g_rates[i].high) +
              ",\"low\":" + JsonPrice(g_rates[i].low) +
              ",\"close\":" + JsonPrice(g_rates[i].close) +
              ",\"volume\":" + IntegerToString(g_rates[i].tick_volume) + "}";
     }
   line += "]";
   if(before > 0)
      line += ",\"before\":" + IntegerToString(before);
   line += "}";
   return line;
  }

//--- account and trades -------------------------------------------
string JsonAccountHeartbeat()
  {
   return "{\"type\":\"ACCOUNT_HEARTBEAT\",\"login\":" + IntegerToString(AccountInfoInteger(ACCOUNT_LOGIN)) +
          ",\"serverTime\":" + IntegerToString((long)TimeTradeServer()) +
          ",\"balance\":" + JsonMoney(AccountInfoDouble(ACCOUNT_BALANCE)) +
          ",\"equity\":" + JsonMoney(AccountInfoDouble(ACCOUNT_EQUITY)) +
          ",\"margin\":" + JsonMoney(AccountInfoDouble(ACCOUNT_MARGIN)) +
          ",\"freeMargin\":" + JsonMoney(AccountInfoDouble(ACCOUNT_MARGIN_FREE)) + "}";
  }

string JsonSide(const bool buy)
  {
   return buy ? "\"BUY\"" : "\"SELL\"";
  }

string JsonPositions()
  {
   string items = "";
   int total = PositionsTotal();
   int written = 0;
   for(int i = 0; i < total; i++)
     {
      ulong ticket = PositionGetTicket(i);
      if(ticket == 0)
         continue;
      if(written > 0)
         items += ",";
      written++;
      items += "{\"ticket\":" + IntegerToString((long)ticket) +
               ",\"symbol\":" + JsonQuote(PositionGetString(POSITION_SYMBOL)) +
               ",\"side\":" + JsonSide(PositionGetInteger(POSITION_TYPE) == POSITION_TYPE_BUY) +
               ",\"volume\":" + JsonPrice(PositionGetDouble(POSITION_VOLUME)) +
               ",\"openPrice\":" + JsonPrice(PositionGetDouble(POSITION_PRICE_OPEN)) +
               ",\"sl\":" + JsonPrice(PositionGetDouble(POSITION_SL)) +
               ",\"tp\":" + JsonPrice(PositionGetDouble(POSITION_TP)) +
               ",\"profit\":" + JsonMoney(PositionGetDouble(POSITION_PROFIT)) +
               ",\"swap\":" + JsonMoney(PositionGetDouble(POSITION_SWAP)) +
               ",\"openTime\":" + IntegerToString(PositionGetInteger(POSITION_TIME)) + "}";
     }
   return "{\"type\":\"POSITIONS\",\"items\":[" + items + "]}";
  }

string JsonPendingOrders()
  {
   string items = "";
   int total = OrdersTotal();
   int written = 0;
   for(int i = 0; i < total; i++)
     {
      ulong ticket = OrderGetTicket(i);
      if(ticket == 0)
         continue;
      long type = OrderGetInteger(ORDER_TYPE);
      string action = "";
      bool buy = true;
      if(type == ORDER_TYPE_BUY_LIMIT)
         action = "LIMIT";
      else if(type == ORDER_TYPE_SELL_LIMIT)
        {
         action = "LIMIT";
         buy = false;
        }
      else if(type == ORDER_TYPE_BUY_STOP || type == ORDER_TYPE_BUY_STOP_LIMIT)
         action = "STOP";
      else if(type == ORDER_TYPE_SELL_STOP || type == ORDER_TYPE_SELL_STOP_LIMIT)
        {
         action = "STOP";
         buy = false;
        }
      else
         continue;   // a market order on its way to a position
      if(written > 0)
         items += ",";
      written++;
      items += "{\"ticket\":" + IntegerToString((long)ticket) +
               ",\"symbol\":" + JsonQuote(OrderGetString(ORDER_SYMBOL)) +
               ",\"action\":\"" + action + "\"" +
               ",\"side\":" + JsonSide(buy) +
               ",\"volume\":" + JsonPrice(OrderGetDouble(ORDER_VOLUME_CURRENT)) +
               ",\"price\":" + JsonPrice(OrderGetDouble(ORDER_PRICE_OPEN)) +
               ",\"sl\":" + JsonPrice(OrderGetDouble(ORDER_SL)) +
               ",\"tp\":" + JsonPrice(OrderGetDouble(ORDER_TP)) +
               ",\"setupTime\":" + IntegerToString(OrderGetInteger(ORDER_TIME_SETUP)) + "}";
     }
   return "{\"type\":\"PENDING_ORDERS\",\"items\":[" + items + "]}";
  }

// How far before the window a trade's opening deal is looked for.
#define JSON_HISTORY_OPEN_LOOKBACK 2592000

// The closed deals between from and to (0: up to now), one item per deal
// that closed (part of) a position, with the opening deal's price, time and
// stop-loss when it lies within 30 days before the window.
string JsonHistory(const string &requestId, const long fromTime, const long toTime)
  {
   datetime to = (toTime > 0) ? (datetime)toTime : (datetime)(TimeTradeServer() + 86400);
   long fromLookback = fromTime - JSON_HISTORY_OPEN_LOOKBACK;
   if(fromLookback < 0)
      fromLookback = 0;
   datetime from = (datetime)fromLookback;
   string items = "";
   if(HistorySelect(from, to))
     {
      int total = HistoryDealsTotal();
      int written = 0;
      for(int i = 0; i < total; i++)
        {
         ulong deal = HistoryDealGetTicket(i);
         if(deal == 0)
            continue;
         long entry = HistoryDealGetInteger(deal, DEAL_ENTRY);
         if(entry != DEAL_ENTRY_OUT && entry != DEAL_ENTRY_OUT_BY && entry != DEAL_ENTRY_INOUT)
            continue;
         long closeTime = HistoryDealGetInteger(deal, DEAL_TIME);
         if(closeTime < fromTime)
            continue;
         long dealType = HistoryDealGetInteger(deal, DEAL_TYPE);
         if(dealType != DEAL_TYPE_BUY && dealType != DEAL_TYPE_SELL)
            continue;
         long positionId = HistoryDealGetInteger(deal, DEAL_POSITION_ID);
         double volume = HistoryDealGetDouble(deal, DEAL_VOLUME);
         double openPrice = 0.0;
         double initialSl = 0.0;
         double openCommission = 0.0;
         long openTime = closeTime;
         // The opening deal comes before the closing one; look back from it.
         for(int j = i - 1; j >= 0; j--)
           {
            ulong open = HistoryDealGetTicket(j);
            if(open == 0 || HistoryDealGetInteger(open, DEAL_POSITION_ID) != positionId ||
               HistoryDealGetInteger(open, DEAL_ENTRY) != DEAL_ENTRY_IN)
               continue;
            openPrice = HistoryDealGetDouble(open, DEAL_PRICE);
            initialSl = HistoryDealGetDouble(open, DEAL_SL);
            openTime = HistoryDealGetInteger(open, DEAL_TIME);
            double openVolume = HistoryDealGetDouble(open, DEAL_VOLUME);
            if(openVolume > 0)
               openCommission = HistoryDealGetDouble(open, DEAL_COMMISSION) * volume / openVolume;
            break;
           }
         double commission = HistoryDealGetDouble(deal, DEAL_COMMISSION) + openCommission;
         double swap = HistoryDealGetDouble(deal, DEAL_SWAP);
         double profit = HistoryDealGetDouble(deal, DEAL_PROFIT);
         if(written > 0)
            items += ",";
         written++;
         // The closing deal runs against the position: a SELL closes a BUY.
         items += "{\"dealTicket\":" + IntegerToString((long)deal) +
                  ",\"positionId\":" + IntegerToString(positionId) +
                  ",\"symbol\":" + JsonQuote(HistoryDealGetString(deal, DEAL_SYMBOL)) +
                  ",\"side\":" + JsonSide(dealType == DEAL_TYPE_SELL) +
                  ",\"volume\":" + JsonPrice(volume) +
                  ",\"openPrice\":" + JsonPrice(openPrice) +
                  ",\"closePrice\":" + JsonPrice(HistoryDealGetDouble(deal, DEAL_PRICE)) +
                  ",\"sl\":" + JsonPrice(HistoryDealGetDouble(deal, DEAL_SL)) +
                  ",\"initialSl\":" + JsonPrice(initialSl) +
                  ",\"tp\":" + JsonPrice(HistoryDealGetDouble(deal, DEAL_TP)) +
                  ",\"commission\":" + JsonMoney(commission) +
                  ",\"swap\":" + JsonMoney(swap) +
                  ",\"netProfit\":" + JsonMoney(profit + commission + swap) +
                  ",\"openTime\":" + IntegerToString(openTime) +
                  ",\"closeTime\":" + IntegerToString(closeTime) + "}";
        }
     }
   return "{\"type\":\"HISTORY\",\"requestId\":" + JsonQuote(requestId) + ",\"items\":[" + items + "]}";
  }

string JsonExecutionAck(const string &requestId, const bool success, const long retcode, const long orderTicket,
                        const long dealTicket, const string &errorMessage)
  {
   string error = (errorMessage == "") ? "null" : JsonQuote(errorMessage);
   return "{\"type\":\"EXECUTION_ACK\",\"requestId\":" + JsonQuote(requestId) +
          ",\"success\":" + JsonBool(success) +
          ",\"retcode\":" + IntegerToString(retcode) +
          ",\"orderTicket\":" + IntegerToString(orderTicket) +
          ",\"dealTicket\":" + IntegerToString(dealTicket) +
          ",\"errorMessage\":" + error + "}";
  }
//+------------------------------------------------------------------+
