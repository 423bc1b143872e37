// Entry of the page: connect to the program, then draw.

import { connect } from './bridge.js';
import { start } from './app.js';

connect().then((bridge) => start(bridge, document.getElementById('app')));
