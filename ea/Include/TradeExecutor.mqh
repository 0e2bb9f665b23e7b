//+------------------------------------------------------------------+
//| TradeExecutor: carries out the trading commands with the         |
//| terminal's trade class and answers each with an EXECUTION_ACK.   |
//+------------------------------------------------------------------+
CTrade g_trade;

bool TradeRetcodeOk(const uint retcode)
  {
   return retcode == TRADE_RETCODE_DONE || retcode == TRADE_RETCODE_PLACED || retcode == TRADE_RETCODE_DONE_PARTIAL;
  }

string TradeError()
  {
   string text = g_trade.ResultRetcodeDescription();
   string comment = g_trade.ResultComment();
   if(comment != "" && comment != text)
      text += " (" + comment + ")";
   return text;
  }

// The acknowledgement of the trade class's last request.
string TradeAck(const string &requestId, const bool called)
  {
   uint retcode = g_trade.ResultRetcode();
   bool ok = called && TradeRetcodeOk(retcode);
   return JsonExecutionAck(requestId, ok, retcode, (long)g_trade.ResultOrder(), (long)g_trade.ResultDeal(),
                           ok ? "" : TradeError());
  }

string ExecuteOrderSend(const string &line)
  {
   string requestId = JsonGetString(line, "requestId", "");
   string symbol = JsonGetString(line, "symbol", "");
   string action = JsonGetString(line, "action", "");
   string side = JsonGetString(line, "side", "");
   double volume = JsonGetDouble(line, "volume", 0.0);
   double price = JsonGetDouble(line, "price", 0.0);
   double sl = JsonGetDouble(line, "sl", 0.0);
   double tp = JsonGetDouble(line, "tp", 0.0);
   string comment = JsonGetString(line, "comment", "");
   if(symbol == "" || !SymbolSelect(symbol, true))
      return JsonExecutionAck(requestId, false, TRADE_RETCODE_INVALID, 0, 0, "Unknown symbol: " + symbol);
   if(side != "BUY" && side != "SELL")
      return JsonExecutionAck(requestId, false, TRADE_RETCODE_INVALID, 0, 0, "Unknown side: " + side);
   if(sl < 0)
      sl = 0;
   if(tp < 0)
      tp = 0;
   bool buy = (side == "BUY");
   bool called = false;
   g_trade.SetTypeFillingBySymbol(symbol);
   if(action == "MARKET")
     {
      // No price asks for the current one; a given price bounds the fill
      // by the deviation.
      if(price <= 0)
         price = buy ? SymbolInfoDouble(symbol, SYMBOL_ASK) : SymbolInfoDouble(symbol, SYMBOL_BID);
      called = buy ? g_trade.Buy(volume, symbol, price, sl, tp, comment)
                   : g_trade.Sell(volume, symbol, price, sl, tp, comment);
     }
   else if(action == "LIMIT")
      called = buy ? g_trade.BuyLimit(volume, price, symbol, sl, tp, ORDER_TIME_GTC, 0, comment)
                   : g_trade.SellLimit(volume, price, symbol, sl, tp, ORDER_TIME_GTC, 0, comment);
   else if(action == "STOP")
      called = buy ? g_trade.BuyStop(volume, price, symbol, sl, tp, ORDER_TIME_GTC, 0, comment)
                   : g_trade.SellStop(volume, price, symbol, sl, tp, ORDER_TIME_GTC, 0, comment);
   else
      return JsonExecutionAck(requestId, false, TRADE_RETCODE_INVALID, 0, 0, "Unknown order action: " + action);
   return TradeAck(requestId, called);
  }

string ExecuteModifyPosition(const string &line)
  {
   string requestId = JsonGetString(line, "requestId", "");
   ulong ticket = (ulong)JsonGetLong(line, "ticket", 0);
   double sl = MathMax(JsonGetDouble(line, "sl", 0.0), 0.0);
   double tp = MathMax(JsonGetDouble(line, "tp", 0.0), 0.0);
   if(!PositionSelectByTicket(ticket))
      return JsonExecutionAck(requestId, false, TRADE_RETCODE_INVALID, 0, 0,
                              "Position " + IntegerToString((long)ticket) + " not found");
   return TradeAck(requestId, g_trade.PositionModify(ticket, sl, tp));
  }

string ExecuteClosePosition(const string &line)
  {
   string requestId = JsonGetString(line, "requestId", "");
   ulong ticket = (ulong)JsonGetLong(line, "ticket", 0);
   double volume = JsonGetDouble(line, "volume", 0.0);
   if(!PositionSelectByTicket(ticket))
      return JsonExecutionAck(requestId, false, TRADE_RETCODE_INVALID, 0, 0,
                              "Position " + IntegerToString((long)ticket) + " not found");
   double open = PositionGetDouble(POSITION_VOLUME);
   g_trade.SetTypeFillingBySymbol(PositionGetString(POSITION_SYMBOL));
   // No volume, or all of it, closes the whole position.
   bool called = (volume <= 0 || volume >= open - 1e-9) ? g_trade.PositionClose(ticket)
                                                        : g_trade.PositionClosePartial(ticket, volume);
   return TradeAck(requestId, called);
  }

// Closes every position and deletes every pending order of the account,
// ours or not: this is the account being flattened.
string ExecuteCloseAll(const string &line)
  {
   string requestId = JsonGetString(line, "requestId", "");
   int failed = 0;
   uint lastRetcode = TRADE_RETCODE_DONE;
   string firstError = "";
   for(int i = PositionsTotal() - 1; i >= 0; i--)
     {
      ulong ticket = PositionGetTicket(i);
      if(ticket == 0)
         continue;
      g_trade.SetTypeFillingBySymbol(PositionGetString(POSITION_SYMBOL));
      bool called = g_trade.PositionClose(ticket);
      lastRetcode = g_trade.ResultRetcode();
      if(!called || !TradeRetcodeOk(lastRetcode))
        {
         if(failed == 0)
            firstError = TradeError();
         failed++;
        }
     }
   for(int i = OrdersTotal() - 1; i >= 0; i--)
     {
      ulong ticket = OrderGetTicket(i);
      if(ticket == 0)
         continue;
      bool called = g_trade.OrderDelete(ticket);
      lastRetcode = g_trade.ResultRetcode();
      if(!called || !TradeRetcodeOk(lastRetcode))
        {
         if(failed == 0)
            firstError = TradeError();
         failed++;
        }
     }
   if(failed > 0)
      return JsonExecutionAck(requestId, false, lastRetcode, 0, 0,
                              IntegerToString(failed) + " could not be closed: " + firstError);
   return JsonExecutionAck(requestId, true, TRADE_RETCODE_DONE, 0, 0, "");
  }

string ExecuteModifyOrder(const string &line)
  {
   string requestId = JsonGetString(line, "requestId", "");
   ulong ticket = (ulong)JsonGetLong(line, "ticket", 0);
   double price = JsonGetDouble(line, "price", 0.0);
   double sl = MathMax(JsonGetDouble(line, "sl", 0.0), 0.0);
   double tp = MathMax(JsonGetDouble(line, "tp", 0.0), 0.0);
   if(!OrderSelect(ticket))
      return JsonExecutionAck(requestId, false, TRADE_RETCODE_INVALID, 0, 0,
                              "Order " + IntegerToString((long)ticket) + " not found");
   // Keep the order's own expiry.
   ENUM_ORDER_TYPE_TIME typeTime = (ENUM_ORDER_TYPE_TIME)OrderGetInteger(ORDER_TYPE_TIME);
   datetime expiration = (datetime)OrderGetInteger(ORDER_TIME_EXPIRATION);
   return TradeAck(requestId, g_trade.OrderModify(ticket, price, sl, tp, typeTime, expiration, 0.0));
  }

string ExecuteCancelOrder(const string &line)
  {
   string requestId = JsonGetString(line, "requestId", "");
   ulong ticket = (ulong)JsonGetLong(line, "ticket", 0);
   if(!OrderSelect(ticket))
      return JsonExecutionAck(requestId, false, TRADE_RETCODE_INVALID, 0, 0,
                              "Order " + IntegerToString((long)ticket) + " not found");
   return TradeAck(requestId, g_trade.OrderDelete(ticket));
  }
//+------------------------------------------------------------------+
